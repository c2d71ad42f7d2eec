#include "folder.h"

#include <QDir>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolder, "cirrane.gui.folder", QtInfoMsg)

Folder::Folder(const QString &path, QObject *parent)
    : QObject(parent)
    , _path(path)
{
}

QString Folder::cleanPath() const
{
    return QDir::cleanPath(_path);
}

QString Folder::remotePathTrailingSlash() const
{
    qCWarning(lcFolder) << "Folder definitions are not read yet; no remote path for" << _path;
    return {};
}

SyncJournalDb *Folder::journalDb() const
{
    qCWarning(lcFolder) << "Folder journals are not opened yet; none for" << _path;
    return nullptr;
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCWarning(lcFolder) << "Downloading virtual files is not built yet; not fetching" << relativePath;
}

} // namespace TDC
