#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace TDC {

class Folder;

// Tells its folder which local paths changed. Watching is not built yet: startWatching only
// says so, nothing is ever emitted and the watcher reports itself unreliable, so every run of
// the folder reads the whole local tree.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatcher(Folder *folder = nullptr);

    void startWatching(const QString &path);
    // Touches the hidden file at path and expects to hear of it.
    void startNotificationTest(const QString &path);
    // Finds out whether read-only permissions can be set and seen, with a scratch file at path.
    void performSetPermissionsTest(const QString &path);

    bool isReliable() const { return false; }
    bool permissionsReliable() const { return false; }

public slots:
    void slotLockFileDetectedExternally(const QString &lockFile);

signals:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    void becameUnreliable(const QString &message);
};

} // namespace TDC
