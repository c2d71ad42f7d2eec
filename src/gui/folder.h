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

    // The cleaned local path; a root keeps its slash.
    QString cleanPath() const;
    // Marks the virtual file at relativePath for download by the next sync of the folder.
    void implicitlyHydrateFile(const QString &relativePath);
    // The folder's journal; folders get theirs once syncing is built.
    SyncJournalDb &journal();

signals:
    void syncFinished();

private:
    QString _path;
};

} // namespace TDC
