#include "trayfolderinfo.h"

#include "folder.h"

namespace TDC {

std::optional<TrayFolderInfo> TrayFolderInfo::fromMountPoint(const QString &mountPoint)
{
    TrayFolderInfo info;
    info._fullPath = QString(mountPoint).replace(QStringLiteral("//"), QStringLiteral("/"));
    QStringList parts = info._fullPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    info._name = parts.takeLast();
    info._parentPath = parts.join(QLatin1Char('/'));
    info._folderType = GroupFolder;
    return info;
}

TrayFolderInfo TrayFolderInfo::fromLocalFolder(const Folder &folder)
{
    TrayFolderInfo info;
    // The folder's own name; the path above it goes to the second line.
    QStringList parts = folder.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    info._name = parts.isEmpty() ? folder.shortGuiLocalPath() : parts.takeLast();
    // An absolute path, as the folder's own.
    info._parentPath = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    info._fullPath = folder.path();
    info._folderType = LocalFolder;
    return info;
}

} // namespace TDC
