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

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCWarning(lcFolder) << "Downloading virtual files is not built yet; not fetching" << relativePath;
}

SyncJournalDb &Folder::journal()
{
    qFatal("The journal of folder %s is not built yet", qPrintable(cleanPath()));
}

} // namespace TDC
