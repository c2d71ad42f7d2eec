#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace TDC {

class Folder;

// One entry of the tray's folder menu: the account's local sync folder or a team folder of
// the server.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER _name)
    Q_PROPERTY(QString parentPath MEMBER _parentPath)
    Q_PROPERTY(QString fullPath MEMBER _fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder)
public:
    enum FolderType { LocalFolder = 0, GroupFolder = 1 };

    // The team folder at a server mount point; none for a mount point without a name.
    static std::optional<TrayFolderInfo> fromMountPoint(const QString &mountPoint);
    // The entry of the account's local sync folder.
    static TrayFolderInfo fromLocalFolder(const Folder &folder);

    bool isGroupFolder() const { return _folderType == GroupFolder; }
    // Equal type and full path: what the menu shows is the same.
    bool operator==(const TrayFolderInfo &other) const
    {
        return _folderType == other._folderType && _fullPath == other._fullPath;
    }
    bool operator!=(const TrayFolderInfo &other) const { return !(*this == other); }

    QString _name;
    QString _parentPath;
    QString _fullPath;
    int _folderType = LocalFolder;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::TrayFolderInfo)
