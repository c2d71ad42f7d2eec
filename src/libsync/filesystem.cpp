/*
 * Works on local files for the sync engine: reads their times, sizes and inodes, decides whether a
 * file still holds what the journal recorded, renames and deletes, and matches office lock files
 * to their documents. Change detection goes from cheap to costly, from stat values to inode and
 * change time and then to a checksum of the content. Renaming, deleting and setting times run
 * under a FilePermissionsRestore guard, which lifts a read-only state for its scope and puts it
 * back when the scope ends. Lock handling first recognises the prefix of a lock file's name and
 * then searches the same folder for the document it stands for.
 */
#include "filesystem.h"

#include "checksums.h"
#include "logcategories.h"
#include "platform/acl.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vio/vorel_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TDC::FileSystem {

namespace {

// Neither prefix is the start of the other, so a name matches at most one of them and their order
// does not matter.
const std::array<QLatin1String, 2> lockFilePrefixes = {QLatin1String(".~lock."), QLatin1String("~$")};

const std::array<QLatin1String, 8> officeExtensions = {
    QLatin1String("doc"), QLatin1String("docx"), QLatin1String("xls"), QLatin1String("xlsx"),
    QLatin1String("ppt"), QLatin1String("pptx"), QLatin1String("odt"), QLatin1String("odp"),
};

// Uses the byte encoding that QFile uses for names, so that std::filesystem and Qt address the
// same file. isFolderReadOnly does the reverse conversion.
std::filesystem::path toFsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Clears both the read-only mode and the ACL restriction, since either can block a change. The
// results are not checked here; a failure shows up in the removal that follows.
void makeWritable(const QString &path)
{
    setFileReadOnly(path, false);
    setAclPermission(path, FolderPermissions::ReadWrite);
}

// Works on the text of the path, so a trailing slash matters: "/a/b" gives "/a", but "/a/b/" gives
// "/a/b".
QString parentFolder(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The document in dirPath whose lock file carries documentName. A ".~lock." file
// names its document exactly; a "~$" file may drop up to two leading characters
// of a long name, so "~$cument.docx" belongs to "Document.docx".
QString findLockTargetInDir(const QString &dirPath, const QString &documentName, const QString &lockFilePrefix)
{
    const QFileInfoList files = QDir(dirPath).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        // Lock files have to be skipped, or one could be taken for its own document:
        // "~$cument.docx" ends with "cument.docx" and is exactly two characters longer, which
        // passes the test below.
        if (name.contains(QLatin1String(".~lock.")) || name.contains(QLatin1String("~$"))) {
            continue;
        }
        // For "cument.docx" (11 characters), "Document.docx" (13) ends with it and fits the limit
        // of 11 + 2, while "MyDocument.docx" (15) ends with it too but is too long.
        const bool matches = name == documentName
            || (lockFilePrefix == QLatin1String("~$") && name.endsWith(documentName)
                && name.size() <= documentName.size() + 2);
        if (matches) {
            return file.absoluteFilePath();
        }
    }
    return QString();
}

} // namespace

qint64 getModTime(const QString &filename)
{
    vorel_file_stat_s stat;
    // A time of 0 counts as unknown, just like a failed stat, and leads to the QFileInfo fallback
    // and its warning.
    if (vorel_vio_local_stat(filename, &stat, false) != -1 && stat.modtime != 0) {
        return stat.modtime;
    }
    const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with vorel, using QFileInfo:"
                            << result;
    return result;
}

bool setModTime(const QString &filename, qint64 modTime)
{
    // Lives until the function returns, so the file's previous permissions come back on success
    // and on failure alike.
    FilePermissionsRestore writable(filename, FolderPermissions::ReadWrite);
    const int rc = c_utimes(filename, modTime);
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

qint64 getSize(const QString &filename)
{
    if (isLnkFile(filename)) {
        vorel_file_stat_s stat;
        if (vorel_vio_local_stat(filename, &stat, false) == -1) {
            qCWarning(lcFileSystem) << "Could not get size for" << filename << "with vorel" << std::strerror(errno);
            // A failure is reported as size 0, which callers cannot tell from an empty file.
            return 0;
        }
        return stat.size;
    }
    return QFileInfo(filename).size();
}

// On failure *inode keeps its old value, so check the result before using it. The pointer must not
// be null.
bool getInode(const QString &filename, quint64 *inode)
{
    vorel_file_stat_s stat;
    if (vorel_vio_local_stat(filename, &stat, false) == 0) {
        *inode = stat.inode;
        return true;
    }
    return false;
}

bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    // A strict comparison without special cases: a previous time of 0 counts as a change as soon
    // as the file has a real time. verifyFileUnchanged is the tolerant variant.
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    const qint64 actualSize = getSize(fileName);
    const qint64 actualMtime = getModTime(fileName);
    // Both tests need a current time above 0. With a previous time of 0 and a current time of
    // 1700, only a different size counts as a change; with a current time of 0 the file passes as
    // unchanged whatever its size.
    if ((actualSize != previousSize && actualMtime > 0) || (actualMtime != previousMtime && previousMtime > 0 && actualMtime > 0)) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime
                             << "<->" << actualMtime;
        return false;
    }
    return true;
}

QByteArray localChecksumHeader(const QByteArray &header, const QString &fileName)
{
    const auto type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        return {};
    }
    const auto checksum = ComputeChecksum::computeNowOnFile(fileName, type);
    return checksum.isEmpty() ? QByteArray() : makeChecksumHeader(type, checksum);
}

bool holdsRecordedContent(const QString &fileName, quint64 inode, qint64 changeTimeNs,
                          const SyncJournalFileRecord &record, bool changeReported)
{
    // The cheap way out: the content is not read when the inode matches, the change time settles
    // it and nobody reported a change. If one of the three fails, the file is examined further.
    if (inode == record._inode && record.changeTimeSettles(changeTimeNs) && !changeReported) {
        return true;
    }
    if (record._checksumHeader.isEmpty() || record.isE2eEncrypted()) {
        return inode == record._inode;
    }
    const auto checksum = localChecksumHeader(record._checksumHeader, fileName);
    // An unreadable file gives an empty header here. The record's header is not empty at this
    // point, so such a file counts as changed.
    if (checksum == record._checksumHeader) {
        qCInfo(lcFileSystem) << "Same content as on record:" << fileName;
        return true;
    }
    qCInfo(lcFileSystem) << "Changed with the same size and modification second:" << fileName << "inode"
                         << record._inode << inode << "change time" << record._localChangeTime << changeTimeNs
                         << "checksum" << record._checksumHeader << checksum;
    return false;
}

bool holdsRecordedContent(const QString &fileName, const SyncJournalFileRecord &record)
{
    vorel_file_stat_s stat;
    // Size and modification second are compared first because the other overload takes their
    // equality for granted.
    if (vorel_vio_local_stat(fileName, &stat, false) != 0 || stat.size != record._fileSize
        || stat.modtime != record._modtime) {
        return false;
    }
    // No change report is available on this path, hence false; inode and change time still have
    // their say.
    return holdsRecordedContent(fileName, stat.inode, stat.ctime_ns, record, false);
}

ContentStamp contentStamp(const QString &fileName)
{
    struct stat st;
    // stat follows symbolic links, so the stamp of a link describes its target. On failure the
    // default stamp is returned, whose valid member is false.
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
        return {};
    }
    // The cast comes before the multiplication so that the product is computed in 64 bits. 2 s and
    // 5 ns become 2000000005.
    const auto nanoseconds = [](const struct timespec &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; };
    return {true, qint64(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), quint64(st.st_ino)};
}

bool fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }
    // Equal sizes are settled first because the loop below watches only the end of f1. Two empty
    // files are equal without a single read.
    if (getSize(fn1) != getSize(fn2)) {
        return false;
    }
    constexpr qint64 blockSize = 16384;
    while (!f1.atEnd()) {
        if (f1.read(blockSize) != f2.read(blockSize)) {
            return false;
        }
    }
    return true;
}

bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // A rename takes the entry out of the origin's folder, so that folder has to be writable. The
    // destination's folder is left as it is; if it is another one, it must already be writable.
    FilePermissionsRestore writableFolder(parentFolder(originFileName), FolderPermissions::ReadWrite);

    if (!isWritable(destinationFileName)) {
        setFileReadOnly(destinationFileName, false);
    }
    // rename(2) replaces an existing destination atomically.
    if (::rename(QFile::encodeName(originFileName).constData(), QFile::encodeName(destinationFileName).constData())
        != 0) {
        // Taken before anything else runs, since later calls may overwrite errno.
        const QString message = QString::fromLocal8Bit(std::strerror(errno));
        if (errorString) {
            *errorString = message;
        }
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << message;
        return false;
    }
    return true;
}

// Works depth first: the content goes before the folder itself. A failure does not stop the run,
// so as much as possible is removed and each failed removal is reported.
bool removeRecursively(const QString &path, const std::function<void(const QString &, bool)> &onDeleted,
                       QStringList *errors, const std::function<void(const QString &, bool)> &onError,
                       const std::function<bool(const QString &, QString *)> &onRemove)
{
    makeWritable(path);

    bool allRemoved = true;
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString entryPath = joinPath(path, entries.fileName());
        // Links and junctions to folders are removed like files: never descend into them.
        if (isDir(entryPath) && !isSymLink(entryPath) && !isJunction(entryPath)) {
            // The recursive call stands left of && on purpose: the other way round, one earlier
            // failure would keep the remaining subfolders from being visited.
            allRemoved = removeRecursively(entryPath, onDeleted, errors, onError, onRemove) && allRemoved;
            continue;
        }

        QString removeError;
        bool removed = false;
        {
            // The inner block ends the guard before the callbacks run, so these see the folder
            // with its permissions restored.
            FilePermissionsRestore writableFolder(parentFolder(entryPath), FolderPermissions::ReadWrite);
            removed = onRemove ? onRemove(entryPath, &removeError) : remove(entryPath, &removeError);
        }
        if (removed) {
            if (onDeleted) {
                onDeleted(entryPath, false);
            }
            continue;
        }
        if (errors) {
            errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                               .arg(QDir::toNativeSeparators(entryPath), removeError));
        }
        if (onError) {
            onError(entryPath, false);
        }
        qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
        allRemoved = false;
    }
    // A folder that still has content cannot be removed. The failures below it were already
    // reported, so the folder itself gets no report of its own.
    if (!allRemoved) {
        return false;
    }

    QString removeError;
    bool removed = false;
    {
        FilePermissionsRestore writableParent(parentFolder(path), FolderPermissions::ReadWrite);
        makeWritable(path);
        // The throwing overload of remove returns false when the path does not exist. That counts
        // as success, because the folder is gone either way.
        try {
            if (!std::filesystem::remove(toFsPath(path))) {
                qCWarning(lcFileSystem) << "File is already deleted" << path;
            }
            removed = true;
        } catch (const std::filesystem::filesystem_error &e) {
            removeError = QString::fromLocal8Bit(e.what());
            qCWarning(lcFileSystem) << removeError << path;
        } catch (...) {
            removeError = QStringLiteral("Error deleting the file");
            qCWarning(lcFileSystem) << removeError << path;
        }
    }

    if (removed) {
        if (onDeleted) {
            onDeleted(path, true);
        }
        return true;
    }
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
                           .arg(QDir::toNativeSeparators(path)));
    }
    if (onError) {
        onError(path, true);
    }
    qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
    return false;
}

bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *ok)
{
    // ok may be null. Otherwise it starts as false and then takes the result of the ACL change;
    // the mode change has no part in it.
    if (ok) {
        *ok = false;
    }
    setFileReadOnly(path, permissions == FolderPermissions::ReadOnly);
    const bool result = setAclPermission(path, permissions);
    if (ok) {
        *ok = result;
    }
    return result;
}

bool isFolderReadOnly(const std::filesystem::path &path) noexcept
{
    const QString folder = QFile::decodeName(QByteArray::fromStdString(path.string()));
    qCDebug(lcFileSystem) << "Checking whether folder is read only, path=" << folder;
    const auto denied = Platform::hasDenyEntry(folder);
    if (!denied) {
        qCWarning(lcFileSystem) << "GetSecurityInfo failed, path=" << folder
                                << " errorMessage=" << QString::fromLocal8Bit(std::strerror(denied.error()));
        // A folder whose ACL cannot be read is treated as writable, so a FilePermissionsRestore
        // asked for ReadWrite leaves it alone.
        return false;
    }
    if (*denied) {
        qCInfo(lcFileSystem) << "Detected access denied ACL: assuming read-only, path=" << folder;
    }
    return *denied;
}

// Acts only when the wanted state differs from the present one. On each early return
// _rollbackNeeded stays false and the destructor does nothing, so guards can be nested on the same
// folder.
FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    const auto fsPath = toFsPath(path);
    _initialPermissions = isFolderReadOnly(fsPath) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
    if (_initialPermissions == temporaryPermissions) {
        return;
    }
    std::error_code error;
    // The mode has to be saved before the first change. symlink_status looks at a link itself, not
    // at its target.
    _initialMode = std::filesystem::symlink_status(fsPath, error).permissions();
    if (error) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions"
                                << QString::fromStdString(error.message()) << "- path:" << path;
        return;
    }
    setFileReadOnly(path, temporaryPermissions == FolderPermissions::ReadOnly);
    setAclPermission(path, temporaryPermissions);
    _rollbackNeeded = true;
}

FilePermissionsRestore::~FilePermissionsRestore()
{
    // The folder may have been deleted or renamed during the guard's lifetime; then there is
    // nothing to restore.
    if (!_rollbackNeeded || !fileExists(_path)) {
        return;
    }
    setFileReadOnly(_path, _initialPermissions == FolderPermissions::ReadOnly);
    setAclPermission(_path, _initialPermissions);
    // Put back the exact previous mode, not only the write bits.
    std::error_code error;
    std::filesystem::permissions(toFsPath(_path), _initialMode, std::filesystem::perm_options::replace, error);
    if (error) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions"
                                << QString::fromStdString(error.message()) << "- path:" << _path;
    }
}

QString filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return QString();
    }
    for (const QLatin1String prefix : lockFilePrefixes) {
        // Only the last part of the path counts: "/a/.~lock.b.odt#" gives ".~lock.", while
        // "/~$a/b.odt" gives an empty string.
        if (parts.last().startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }
    return QString();
}

QStringList findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    // Names with a leading dot are hidden on Unix, so without QDir::Hidden the ".~lock." files
    // would be missed.
    const QFileInfoList files = QDir(dirPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        if (!filePathLockFilePatternMatch(path).isEmpty()) {
            result.append(path);
        }
    }
    return result;
}

bool isMatchingOfficeFileExtension(const QString &path)
{
    // Splits the whole path, not just the name. "/my.dir/file" yields "dir/file" as its extension,
    // which matches none of the list.
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return false;
    }
    const QString extension = parts.last();
    return std::any_of(officeExtensions.cbegin(), officeExtensions.cend(),
                       [&](QLatin1String office) { return extension == office; });
}

// For "/d/.~lock.report.odt#" and ".~lock." the path becomes "/d/report.odt#", then
// "/d/report.odt", and the search in "/d" for "report.odt" gives the result. Each step that fails
// returns the Unset type.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    if (lockFileNamePattern.isEmpty()) {
        return {};
    }
    QString withoutPrefix = lockFilePath;
    withoutPrefix.remove(lockFileNamePattern);

    QStringList parts = withoutPrefix.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return {};
    }
    // Lock files may carry a trailing "#" after the document's extension.
    QString &extension = parts.last();
    extension.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return !((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'));
    });
    const QString assumedPath = parts.join(QLatin1Char('.'));
    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << assumedPath << "Going to try to find matching file";

    QStringList pathParts = assumedPath.split(QLatin1Char('/'));
    // A bare file name has no folder to search, so the path must contain at least one "/".
    if (pathParts.size() < 2) {
        return {};
    }
    const QString documentName = pathParts.takeLast();
    const QString found = findLockTargetInDir(pathParts.join(QLatin1Char('/')), documentName, lockFileNamePattern);
    if (found.isEmpty() || !QFileInfo::exists(found)) {
        return {};
    }
    // The lock file's presence is looked up at this moment, so the same arguments can give Lock
    // first and Unlock later.
    return {found, QFileInfo::exists(lockFilePath) ? FileLockingInfo::Type::Lock : FileLockingInfo::Type::Unlock};
}

QStringList lockFilesOf(const QString &documentPath)
{
    QStringList result;
    const QStringList lockFiles = findAllLockFilesInDir(QFileInfo(documentPath).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const auto lock = lockFileTargetFilePath(lockFile, filePathLockFilePatternMatch(lockFile));
        // The paths found are absolute and compared as text, so documentPath has to be absolute
        // and written the same way.
        if (lock.type == FileLockingInfo::Type::Lock && lock.path == documentPath) {
            result.append(lockFile);
        }
    }
    return result;
}

} // namespace TDC::FileSystem
