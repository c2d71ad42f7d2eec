#pragma once

#include <QObject>
#include <QString>

namespace TDC {

class SyncJournalDb;

// One synced folder. Running syncs is not built yet; the folder manager creates none.
class Folder : public QObject
{
    Q_OBJECT
public:
    explicit Folder(const QString &path, QObject *parent = nullptr);

    // The local path as given.
    QString path() const { return _path; }
    // The cleaned local path; a root keeps its slash.
    QString cleanPath() const;
    // The remote path with a trailing "/". Folder definitions are not read yet: no folder
    // knows its remote path so far, and asking says so.
    QString remotePathTrailingSlash() const;
    // The folder's journal; the folder opens none yet (null, and the log says so).
    SyncJournalDb *journalDb() const;
    // Marks the virtual file at relativePath for download by the next sync of the folder.
    void implicitlyHydrateFile(const QString &relativePath);

signals:
    void syncFinished();

private:
    QString _path;
};

} // namespace TDC
