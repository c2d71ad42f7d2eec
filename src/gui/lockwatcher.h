#pragma once

#include <QObject>
#include <QString>

namespace TDC {

// Watches local files that another program held open during a sync and reports each once it is
// free. Watching is not built yet: addFile says so in the log and keeps nothing, so fileUnlocked
// is never emitted and the folder waits for its next regular run.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);

    void addFile(const QString &path);

signals:
    void fileUnlocked(const QString &path);
};

} // namespace TDC
