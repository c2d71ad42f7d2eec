#pragma once

#include "tandrelsynclib.h"

#include <QCoreApplication>
#include <QString>

#include <filesystem>

class QFile;

namespace TDC::FileSystem {

// A folder of a sync folder, reached from the sync folder's root one name at a time, each of
// them a real folder: a symbolic link (or anything else that is not a folder) on the way makes
// the folder invalid, with a text that says where. What is done to the names in it goes
// through the folder's descriptor and never follows a link in their place, so that a folder
// swapped for a link once it is open cannot lead outside either. Costs one open per name on
// the way; nothing is cached.
class TANDREL_SYNC_EXPORT ConfinedFolder
{
    Q_DECLARE_TR_FUNCTIONS(TDC::FileSystem::ConfinedFolder)

public:
    // The folder that holds absolutePath, which must lie below root (both absolute, with "/"
    // separators); the operations below act on absolutePath's last name, name() here. A path
    // that ends with "/" is that folder itself, with no name to act on.
    ConfinedFolder(const QString &root, const QString &absolutePath);
    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder &) = delete;
    ConfinedFolder &operator=(const ConfinedFolder &) = delete;

    bool isValid() const { return _descriptor >= 0; }
    // Not valid because a link stands in the place of a folder on the way.
    bool isLinkOnTheWay() const { return _linkOnTheWay; }
    // Not valid because a folder on the way does not exist (any more).
    bool isFolderMissing() const { return _folderMissing; }
    // Whether name() is there, of whatever kind (a link itself counts).
    bool hasEntry();
    // Why the folder cannot be used, or why the last operation failed.
    QString errorString() const { return _error; }

    // Creates name() anew (never a name that exists, never through a link), opens it into file
    // for writing and gives its inode.
    bool createFile(QFile *file, quint64 *inode);
    // Opens name() for appending when it is still the regular file with that inode.
    bool openToAppend(QFile *file, quint64 inode);
    // Whether name() is the regular file with that inode (a link in its place is not); the
    // error string says why not.
    bool isFile(quint64 inode);
    // The inode of name() when it is a regular file (not a link), else 0.
    quint64 fileInode();
    // On the regular file name() with that inode: its modification time (kept, when given,
    // is the time the file then holds, as the file system stores it), its permission bits. A
    // link in its place is left alone and the call fails.
    bool setModTime(quint64 inode, qint64 modTime, qint64 *kept = nullptr);
    bool setPermissions(quint64 inode, std::filesystem::perms permissions);
    // The permission bits of name() itself (none for a link).
    std::filesystem::perms permissions();
    // Moves name() to target's name() in target's folder: replacing what is there (an entry,
    // never what a link names), or never replacing anything.
    bool renameReplace(ConfinedFolder &target);
    bool renameNoReplace(ConfinedFolder &target);
    // Removes name() when it is a file or a link (never what the link names).
    bool removeFile();

private:
    int openName(int flags);
    bool fail(int error);
    bool failWrongFile();
    bool rename(ConfinedFolder &target, bool replace);

    int _descriptor = -1;
    bool _linkOnTheWay = false;
    bool _folderMissing = false;
    QString _path; // the whole path, for messages
    QString _name;
    QByteArray _encodedName;
    QString _error;
};

// Whether every folder between root and absolutePath's last name is a real folder, not a link
// (with a "/" at the end, absolutePath's own folder too); error, when given, says which is not.
TANDREL_SYNC_EXPORT bool isConfined(const QString &root, const QString &absolutePath, QString *error = nullptr);

// The same operations by path, each path below root: a rename that never replaces an entry;
// the removal of a file or link (never what the link names); the modification time of a
// regular file (a link in its place is left alone). False, with the reason in error, when a
// folder on the way is not a real folder or the operation failed.
TANDREL_SYNC_EXPORT bool renameInside(
    const QString &root, const QString &from, const QString &to, QString *error = nullptr);
TANDREL_SYNC_EXPORT bool removeInside(const QString &root, const QString &path, QString *error = nullptr);
TANDREL_SYNC_EXPORT bool setModTimeInside(
    const QString &root, const QString &path, qint64 modTime, QString *error = nullptr);

} // namespace TDC::FileSystem
