/*
 * Runs the FileSystem functions on real files and checks what they return, what they log and what
 * they leave on disk. Qt Test calls the private slots one by one; a slot ending in _data fills a
 * table, and the slot of the same name without that ending runs once for each row. Around each
 * such run init() builds a new temporary tree and cleanup() deletes it, so tests share nothing
 * through the tree and every slot first creates the items it needs. main() first gives
 * holderMain() the chance to take over the process, and runs the tests only if it declines.
 */
#include "filesystembase.h"

#include "logcapture.h"
#include "processes.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Test;
namespace fs = std::filesystem;

namespace {
// Uses lstat, so a link is described by itself and not by its target. The mask drops the file type
// but keeps setuid, setgid and sticky: a folder's 042770 becomes 02770. A failed lookup gives 0,
// which looks the same as an item whose mode is 0000.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// chmod ignores the umask, so the item ends up with exactly this mode, which file creation alone
// does not guarantee. Unlike modeOf() it follows links.
bool setMode(const QString &path, mode_t mode)
{
    return chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Finds out by really creating a file, so the answer is the kernel's and not a reading of mode
// bits. The probe is removed again, which also closes it, so that a later call has to create it
// anew instead of merely opening a leftover.
bool canCreateIn(const QString &folder)
{
    QFile file(folder + QStringLiteral("/probe"));
    const bool created = file.open(QIODevice::WriteOnly);
    file.remove();
    return created;
}
} // namespace

class TestFileSystemBase : public QObject
{
    Q_OBJECT

    TemporaryTree *_tree = nullptr;

    // Valid only between init() and cleanup(). Qt Test calls a _data slot before init(), so tables
    // hold relative names or the text TREE, and the test slot turns them into full paths.
    QString path(const QString &relative) const { return _tree->file(relative); }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        _tree = new TemporaryTree;
        QVERIFY(_tree->isValid());
        // An unprivileged child must reach the tree.
        QVERIFY(setMode(_tree->path(), 0755));
    }

    // Also runs after a failed check, because QVERIFY just returns from the slot; a test therefore
    // need not undo its read-only modes itself. The chmod has to finish before the delete, since
    // entries can't be removed from a folder without write permission, and execute() waits for it.
    void cleanup()
    {
        // Read-only leftovers must not keep the tree from being removed.
        QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+w"), _tree->path() });
        delete _tree;
    }

    void longPathForm_data()
    {
        // The rows pin down what must not happen: no resolving of "..", no turning of backslashes
        // into slashes, no merging of a double slash. An empty path stays empty and gets no
        // prefix.
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("absolute") << QStringLiteral("/home/u/Sync/a.txt");
        QTest::newRow("relative, not resolved") << QStringLiteral("a/../b");
        QTest::newRow("backslash is part of a name") << QStringLiteral("/tmp/a\\b");
        QTest::newRow("double leading separator") << QStringLiteral("//server/share/x");
    }

    // POSIX takes paths of any length as they are: the long form changes nothing.
    void longPathForm()
    {
        QFETCH(QString, path);
        QCOMPARE(FileSystem::pathtoUNC(path), path);
        QCOMPARE(FileSystem::longWinPath(path), path);
    }

    // The reason for the long form: paths beyond the old 260-character limit work.
    void pathsBeyondWindowsLimit()
    {
        QString deep = _tree->path();
        // Each pass adds 41 characters, so the loop ends with a length from 400 to 440; a tree
        // path of 30 characters grows to 440 in ten passes. Each name has only 40 characters, well
        // under the limit of 255 for a single name on common Linux file systems, so only the total
        // length is put to the test.
        while (deep.size() < 400) {
            deep += QStringLiteral("/") + QString(40, QLatin1Char('d'));
        }
        QVERIFY(QDir().mkpath(deep));
        const QString file = FileSystem::pathtoUNC(deep + QStringLiteral("/file.txt"));
        QVERIFY(writeFile(deep, QStringLiteral("file.txt"), "x"));
        QVERIFY(FileSystem::fileExists(file));
        // The new name ends in .lnk, so the removal and the last existence check also take a long
        // path through the rules for shortcuts.
        QVERIFY(FileSystem::rename(file, file + QStringLiteral(".lnk")));
        QVERIFY(FileSystem::remove(file + QStringLiteral(".lnk")));
        QVERIFY(!FileSystem::fileExists(file + QStringLiteral(".lnk")));
    }

    void joinPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<bool>("warns");
        // A plain literal streamed into a row is stored as a QString, which is why it fits these
        // columns. The rows together give the rule: one slash is added unless the path already
        // ends in one, and if either part is empty the other is returned unchanged with a warning.
        QTest::newRow("trailing separator") << "a/" << "b" << "a/b" << false;
        QTest::newRow("no trailing separator") << "a" << "b" << "a/b" << false;
        QTest::newRow("empty path") << "" << "b" << "b" << true;
        QTest::newRow("empty file") << "a" << "" << "a" << true;
        QTest::newRow("leading separator of the file stays") << "a" << "/b" << "a//b" << false;
        QTest::newRow("backslash ends a name, not the path") << "a\\" << "b" << "a\\/b" << false;
    }

    void joinPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(QString, joined);
        QFETCH(bool, warns);
        // Has to exist before the call, or the warning would be missed. The comparison below works
        // both ways: a row with false fails if the warning does appear.
        LogCapture log;
        QCOMPARE(FileSystem::joinPath(path, file), joined);
        QCOMPARE(log.hasWarning(QStringLiteral("joinPath called with an empty")), warns);
    }

    void isExcludeFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        // The whole last component has to match, in any case. "myexclude.lst" ends in the right
        // text but is a different name, and "exclude.lst.bak" only begins with it.
        QTest::newRow("sync exclude list") << ".sync-exclude.lst" << true;
        QTest::newRow("exclude list") << "exclude.lst" << true;
        QTest::newRow("in a folder, other case") << "X/.SYNC-EXCLUDE.LST" << true;
        QTest::newRow("exclude list in a folder") << "/etc/app/Exclude.lst" << true;
        QTest::newRow("longer name") << "myexclude.lst" << false;
        QTest::newRow("other file") << "a/exclude.lst.bak" << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(path), expected);
    }

    void shortcutRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isSymLink");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("writable");
        // A missing shortcut counts as a file, with every permission of the unknown set.
        QTest::newRow("missing .lnk") << "missing.lnk" << false << false << true << false << true << true;
        // Upper case is no shortcut: the platform's file information decides.
        QTest::newRow("missing .LNK") << "missing.LNK" << false << false << false << false << false << false;
        // The .lnk ending does not hide a real folder: it stays a folder and is not counted as a
        // file.
        QTest::newRow("folder named .lnk") << "folder.lnk" << true << true << false << false << true << true;
        // A shortcut is judged by itself, never by what a link points to.
        QTest::newRow("link to a folder named .lnk") << "tofolder.lnk" << true << false << true << false << true << true;
        // Same target as the row above, but without the ending the link is followed, so the item
        // is a folder and a link at once.
        QTest::newRow("link to a folder") << "tofolder" << true << true << false << true << true << true;
        QTest::newRow("dangling link named .lnk") << "dangling.lnk" << true << false << true << false << true << true;
        // Without the ending, existence is that of the target. The link itself is there, yet
        // exists is false; dangling.lnk, with the same missing target, gives true.
        QTest::newRow("dangling link") << "dangling" << false << false << false << true << false << false;
        QTest::newRow("read-only .lnk file") << "readonly.lnk" << true << false << true << false << true << false;
    }

    void shortcutRules()
    {
        // Every row builds the full set of items, because each starts with an empty tree. Nothing
        // ever creates "gone", so both links to it dangle, and no item is made for the two
        // "missing" names.
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder.lnk"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));
        // QFile::link takes the target first and the name of the new link second.
        QVERIFY(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("tofolder.lnk"))));
        QVERIFY(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("tofolder"))));
        QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling.lnk"))));
        QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("readonly.lnk"), "x"));
        QVERIFY(setMode(path(QStringLiteral("readonly.lnk")), 0444));

        const QString file = path(name);
        // QTEST compares with the column of the given name in the current row, so these strings
        // must match the ones in shortcutRules_data().
        QTEST(FileSystem::fileExists(file), "exists");
        QTEST(FileSystem::isDir(file), "isDir");
        QTEST(FileSystem::isFile(file), "isFile");
        QTEST(FileSystem::isSymLink(file), "isSymLink");
        QTEST(FileSystem::isReadable(file), "readable");
        QTEST(FileSystem::isWritable(file), "writable");
    }

    // Information that describes the very path is trusted; other information is not.
    void suppliedFileInformation()
    {
        const QString file = path(QStringLiteral("a.txt"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("a.txt"), "x"));
        const QFileInfo before(file);
        // Asking for existence makes the QFileInfo read and cache the file's state. That cached
        // answer still says "exists" after the removal below.
        QVERIFY(before.exists());
        QVERIFY(QFile::remove(file));
        // True for a file that is gone: the answer comes from the supplied information without
        // another look at the disk. The next check supplies information on the tree folder, which
        // exists but is another path, so the file itself is looked up and found missing.
        QVERIFY(FileSystem::fileExists(file, before));
        QVERIFY(!FileSystem::fileExists(file, QFileInfo(_tree->path())));
        QVERIFY(!FileSystem::fileExists(file));
    }

    void junctions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("junction");
        // A mount point takes the part of a junction here, and /proc is one that a Linux system
        // normally has.
        QTest::newRow("mount point") << "/proc" << true;
        QTest::newRow("folder") << "TREE/folder" << false;
        // The link itself is judged, not the mount point it leads to.
        QTest::newRow("link to a mount point") << "TREE/toproc" << false;
        QTest::newRow("link to a mount point named .lnk") << "TREE/toproc.lnk" << false;
        QTest::newRow("file") << "TREE/file" << false;
        QTest::newRow("missing") << "TREE/missing" << false;
    }

    void junctions()
    {
        QFETCH(QString, path);
        // The fetched variable named path hides the member function, hence this->path() in this
        // slot.
        QVERIFY(QDir().mkpath(this->path(QStringLiteral("folder"))));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("file"), "x"));
        QVERIFY(QFile::link(QStringLiteral("/proc"), this->path(QStringLiteral("toproc"))));
        QVERIFY(QFile::link(QStringLiteral("/proc"), this->path(QStringLiteral("toproc.lnk"))));
        // Must come before the first use of path. A row without TREE, such as /proc, passes
        // through unchanged.
        path.replace(QStringLiteral("TREE"), _tree->path());
        QTEST(FileSystem::isJunction(path), "junction");
        // A shortcut is a link only when it is a junction.
        if (path.endsWith(QLatin1String(".lnk"))) {
            // For toproc.lnk both are false, although on disk it is a real symbolic link.
            QCOMPARE(FileSystem::isSymLink(path), FileSystem::isJunction(path));
        }
    }

    void hiddenState()
    {
        const QString plain = path(QStringLiteral("plain.txt"));
        const QString dotted = path(QStringLiteral(".dotted"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("plain.txt"), "x"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral(".dotted"), "x"));

        QVERIFY(!FileSystem::isFileHidden(plain));
        QVERIFY(FileSystem::isFileHidden(dotted));
        // The leading dot alone is not enough: an item that does not exist is not hidden.
        QVERIFY(!FileSystem::isFileHidden(path(QStringLiteral(".missing"))));

        FileSystem::setFileHidden(plain, true);
        // Hidden while the name stays plain, so the state is kept with the file and not in its
        // name. The rename below shows that it survives a move.
        QVERIFY(FileSystem::isFileHidden(plain));
        QVERIFY(QFile::exists(plain));
        // The mark goes with the item, as the attribute does.
        QVERIFY(QFile::rename(plain, path(QStringLiteral("renamed.txt"))));
        QVERIFY(FileSystem::isFileHidden(path(QStringLiteral("renamed.txt"))));
        FileSystem::setFileHidden(path(QStringLiteral("renamed.txt")), false);
        QVERIFY(!FileSystem::isFileHidden(path(QStringLiteral("renamed.txt"))));

        // A name never changes; a hidden name stays hidden, and hiding it adds no mark that
        // would keep it hidden under a plain name.
        FileSystem::setFileHidden(dotted, false);
        QVERIFY(FileSystem::isFileHidden(dotted));
        FileSystem::setFileHidden(dotted, true);
        // Hiding and read-only are both set before the rename, so neither may leave anything
        // behind that isFileHidden() takes for a mark. Renaming works on a read-only file because
        // it needs write permission on the folder, not on the file.
        FileSystem::setFileReadOnly(dotted, true);
        QVERIFY(QFile::rename(dotted, path(QStringLiteral("undotted"))));
        QVERIFY(!FileSystem::isFileHidden(path(QStringLiteral("undotted"))));
    }

    void readOnlyRestoresExactMode_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("mode");
        // The modes differ in who may write: owner only, owner and group, or everyone. Code that
        // restored just the owner's bit would pass 0644 and fail 0664. The last row adds setgid,
        // which must survive both directions.
        QTest::newRow("file 0644") << false << 0644;
        QTest::newRow("file 0664") << false << 0664;
        QTest::newRow("file 0600") << false << 0600;
        QTest::newRow("file 0666") << false << 0666;
        QTest::newRow("folder 0755") << true << 0755;
        QTest::newRow("folder 0775") << true << 0775;
        QTest::newRow("folder 0700") << true << 0700;
        QTest::newRow("setgid folder 02770") << true << 02770;
    }

    void readOnlyRestoresExactMode()
    {
        QFETCH(bool, folder);
        QFETCH(int, mode);
        const QString item = path(QStringLiteral("item"));
        QVERIFY(folder ? QDir().mkpath(item) : writeFile(_tree->path(), QStringLiteral("item"), "x"));
        // Set explicitly because the mode of a newly created item depends on the umask.
        QVERIFY(setMode(item, mode));

        FileSystem::setFileReadOnly(item, true);
        // All three write bits go and nothing else changes: 0664 becomes 0444, and 02770 becomes
        // 02550. The cast gives QCOMPARE two values of the same type.
        QCOMPARE(int(modeOf(item)), mode & ~0222);
        QVERIFY(!FileSystem::isWritable(item));
        // Asking twice must not lose the bits to restore.
        FileSystem::setFileReadOnly(item, true);
        FileSystem::setFileReadOnly(item, false);
        // With 0664, the second read-only call met a file already at 0444. Had it recorded that as
        // the state to return to, the group's write bit would be lost here.
        QCOMPARE(int(modeOf(item)), mode);
        QVERIFY(FileSystem::isWritable(item));
    }

    // An item made read-only by someone else gets back the owner's write bit, nothing more.
    void readWriteWithoutRecord()
    {
        const QString file = path(QStringLiteral("file"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("file"), "x"));
        // Plain chmod goes around setFileReadOnly(), so no earlier mode is on record. Only 0200 is
        // added: 0444 becomes 0644, not 0666.
        QVERIFY(setMode(file, 0444));
        FileSystem::setFileReadOnly(file, false);
        QCOMPARE(int(modeOf(file)), 0644);
    }

    // Removing the client's entry leaves the denials of others alone.
    void aclReadWriteKeepsOtherDenials()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        // The write bits are missing here without setAclPermission() having taken them away.
        // ReadWrite then succeeds but leaves 0555 as it is, whereas setFileReadOnly(file, false)
        // would add the owner's bit.
        QVERIFY(setMode(folder, 0555));
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite));
        QCOMPARE(int(modeOf(folder)), 0555);

        // The folder again reaches 0555, this time through ReadOnly, so ReadWrite brings back
        // exactly 0775. The same mode thus leads to two results, depending on who removed the
        // bits.
        QVERIFY(setMode(folder, 0775));
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly));
        QCOMPARE(int(modeOf(folder)), 0555);
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite));
        QCOMPARE(int(modeOf(folder)), 0775);

        LogCapture log;
        // A missing folder is reported by the return value and by a warning; the check below
        // depends on the wording of that message.
        QVERIFY(!FileSystem::setAclPermission(path(QStringLiteral("missing")), FileSystem::FolderPermissions::ReadOnly));
        QVERIFY(log.hasWarning(QStringLiteral("CreateFileW failed, path=")));
    }

    // The denial really keeps an unprivileged user from adding to the folder.
    void aclReadOnlyDeniesWriting()
    {
        const QString folder = path(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(folder, 0777));
        // Shows first that the child can reach the folder and write there. Without this, the 0
        // after the denial could just as well come from a parent folder that it may not enter.
        QCOMPARE(runUnprivileged([&] { return canCreateIn(folder); }), 1);

        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly));
        QCOMPARE(runUnprivileged([&] { return canCreateIn(folder); }), 0);

        // Lifting the denial must restore write access for others too, not only for the owner.
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite));
        QCOMPARE(runUnprivileged([&] { return canCreateIn(folder); }), 1);
    }

    void setFileReadOnlyWeak()
    {
        const QString file = path(QStringLiteral("file"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("file"), "x"));
        QVERIFY(setMode(file, 0640));
        // The result tells whether anything had to change. A file at 0640 is already writable, so
        // the call returns false and the mode stays; the two calls below do change it, to 0440 and
        // back to 0640.
        QVERIFY(!FileSystem::setFileReadOnlyWeak(file, false));
        QCOMPARE(int(modeOf(file)), 0640);

        QVERIFY(FileSystem::setFileReadOnlyWeak(file, true));
        QCOMPARE(int(modeOf(file)), 0440);
        QVERIFY(FileSystem::setFileReadOnlyWeak(file, false));
        QCOMPARE(int(modeOf(file)), 0640);

        // A missing shortcut has every permission: nothing to do.
        QVERIFY(!FileSystem::setFileReadOnlyWeak(path(QStringLiteral("missing.lnk")), false));
    }

    void permissionSets()
    {
        QVERIFY(writeFile(_tree->path(), QStringLiteral("file"), "x"));
        QVERIFY(setMode(path(QStringLiteral("file")), 0640));
        QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))));

        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("file"))), fs::perms(0640));
        // fs::perms::unknown is 0xFFFF, so a test for any single permission bit in it succeeds.
        // Code that reads bits must compare with unknown first if a missing item matters to it.
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("missing"))), fs::perms::unknown);
        // Here the parent is a file, so the lookup fails with "not a directory" instead of "no
        // such file". Both failures must give the same value.
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("file/below"))), fs::perms::unknown);
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("dangling"))), fs::perms::unknown);
        // The variant that reads the link itself: on Linux a symbolic link always has mode 0777,
        // whatever its target. The line above follows the link and finds nothing.
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(path(QStringLiteral("dangling"))), fs::perms(0777));

        FileSystem::setFilePermissionsWin(path(QStringLiteral("file")), fs::perms(0600));
        QCOMPARE(int(modeOf(path(QStringLiteral("file")))), 0600);
        // Setting permissions on a missing path must neither throw nor create the file.
        FileSystem::setFilePermissionsWin(path(QStringLiteral("missing")), fs::perms(0600));
        QVERIFY(!QFile::exists(path(QStringLiteral("missing"))));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("destinationExists");
        // Plain and .lnk names are combined with a free and a taken destination, because a
        // shortcut name on either side may be handled in another way than a plain one.
        QTest::newRow("file") << "a.txt" << "b.txt" << false;
        QTest::newRow("onto an existing file") << "a.txt" << "b.txt" << true;
        QTest::newRow("shortcut") << "a.lnk" << "b.lnk" << false;
        QTest::newRow("onto an existing shortcut") << "a.lnk" << "b.lnk" << true;
        QTest::newRow("file to a shortcut name") << "a.txt" << "b.lnk" << false;
        QTest::newRow("onto an existing shortcut name") << "a.txt" << "b.lnk" << true;
    }

    void rename()
    {
        QFETCH(QString, origin);
        QFETCH(QString, destination);
        QFETCH(bool, destinationExists);
        QVERIFY(writeFile(_tree->path(), origin, "origin"));
        if (destinationExists) {
            QVERIFY(writeFile(_tree->path(), destination, "destination"));
        }
        LogCapture log;
        QString error;
        const bool renamed = FileSystem::rename(path(origin), path(destination), &error);
        // A taken destination must be refused. The rename() of POSIX would silently replace it, so
        // this check and the two on the contents guard against data loss.
        QCOMPARE(renamed, !destinationExists);
        if (destinationExists) {
            QVERIFY(!error.isEmpty());
            QVERIFY(log.hasWarning(QStringLiteral("Error renaming file")));
            QCOMPARE(readFile(_tree->path(), destination), QByteArray("destination"));
            QCOMPARE(readFile(_tree->path(), origin), QByteArray("origin"));
        } else {
            QVERIFY(error.isEmpty());
            QCOMPARE(readFile(_tree->path(), destination), QByteArray("origin"));
            QVERIFY(!QFile::exists(path(origin)));
        }
    }

    void remove()
    {
        const QString file = path(QStringLiteral("readonly.txt"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("readonly.txt"), "x"));
        FileSystem::setFileReadOnly(file, true);
        QString error;
        // A read-only file can still be removed: on POSIX deletion depends on the permissions of
        // the folder, not on those of the file.
        QVERIFY(FileSystem::remove(file, &error));
        QVERIFY(!QFile::exists(file));

        // Starts after the successful removal, so the message found below belongs to the second
        // attempt.
        LogCapture log;
        QVERIFY(!FileSystem::remove(file, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("has been already deleted")));

        // A folder is no file to remove.
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
        QVERIFY(!FileSystem::remove(path(QStringLiteral("folder")), &error));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("folder"))));
    }

    void moveToTrash()
    {
        const QString file = path(QStringLiteral("trash me.txt"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("trash me.txt"), "x"));
        QString error;
        QVERIFY(FileSystem::moveToTrash(file, &error));
        QVERIFY(!QFile::exists(file));
        // Follows the freedesktop.org trash layout, where a trashed item lies in "files" under its
        // own name. The space in the name checks that it is not escaped there.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
        QCOMPARE(readFile(trash, QStringLiteral("files/trash me.txt")), QByteArray("x"));
        // The file has already left its place, so a second move has to fail with a message.
        QVERIFY(!FileSystem::moveToTrash(file, &error));
        QVERIFY(!error.isEmpty());
    }

    void isFileLocked_data()
    {
        QTest::addColumn<int>("holder"); // -1: nobody
        QTest::addColumn<FileSystem::LockMode>("mode");
        QTest::addColumn<bool>("locked");
        using Kind = FileHolder::Kind;
        using Mode = FileSystem::LockMode;
        QTest::newRow("free, shared") << -1 << Mode::Shared << false;
        QTest::newRow("free, exclusive") << -1 << Mode::Exclusive << false;
        QTest::newRow("free, shared read") << -1 << Mode::SharedRead << false;
        // A file that is merely open elsewhere blocks only Exclusive. In the rows further down a
        // lock is held, and there even a shared flock blocks a shared read.
        QTest::newRow("open elsewhere, shared") << int(Kind::Open) << Mode::Shared << false;
        QTest::newRow("open elsewhere, shared read") << int(Kind::Open) << Mode::SharedRead << false;
        QTest::newRow("open elsewhere, exclusive") << int(Kind::Open) << Mode::Exclusive << true;
        QTest::newRow("record lock, shared read") << int(Kind::PosixLock) << Mode::SharedRead << true;
        QTest::newRow("record lock, shared") << int(Kind::PosixLock) << Mode::Shared << true;
        QTest::newRow("shared flock, shared read") << int(Kind::SharedFlock) << Mode::SharedRead << true;
        QTest::newRow("exclusive flock, shared") << int(Kind::ExclusiveFlock) << Mode::Shared << true;
        QTest::newRow("exclusive flock, exclusive") << int(Kind::ExclusiveFlock) << Mode::Exclusive << true;
    }

    void isFileLocked()
    {
        QFETCH(int, holder);
        QFETCH(FileSystem::LockMode, mode);
        QFETCH(bool, locked);
        const QString file = path(QStringLiteral("doc.odt"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("doc.odt"), "contents"));
        std::unique_ptr<FileHolder> process;
        if (holder >= 0) {
            process = std::make_unique<FileHolder>(FileHolder::Kind(holder), file);
            // The holder must have the file open or locked before the question is asked, or the
            // result would depend on timing. It also has to be another process, since POSIX record
            // locks do not conflict within one process.
            QVERIFY(process->isReady());
        }
        QCOMPARE(FileSystem::isFileLocked(file, mode), locked);
        // Ends the holder, after which every row must report the file as free. In rows with -1 the
        // pointer is empty and this does nothing.
        process.reset();
        QVERIFY(!FileSystem::isFileLocked(file, mode));
    }

    void isFileLockedQuietCases()
    {
        LogCapture log;
        // Nothing can hold a file that does not exist, so the answer is "not locked" and not an
        // error, even for Exclusive. The same goes for a missing parent and for a folder.
        QVERIFY(!FileSystem::isFileLocked(path(QStringLiteral("missing")), FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isFileLocked(path(QStringLiteral("missing/below")), FileSystem::LockMode::Shared));
        QVERIFY(!FileSystem::isFileLocked(_tree->path(), FileSystem::LockMode::Shared));
        QVERIFY(!log.hasWarning(QString()));
    }

    void volumeFileSystemName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "Sync/a" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("proc") << "/proc" << "proc";
        QTest::newRow("below proc") << "/proc/self/status" << "proc";
        // The file system under the temporary folder differs between machines, so FINDMNT stands
        // for a value that is looked up during the test.
        QTest::newRow("temporary folder") << "TREE" << "FINDMNT";
        // Where nothing exists yet, the name must be that of the file system the path would be
        // created on.
        QTest::newRow("missing path below it") << "TREE/not/yet/there" << "FINDMNT";
    }

    void volumeFileSystemName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        path.replace(QStringLiteral("TREE"), _tree->path());
        if (expected == QLatin1String("FINDMNT")) {
            QProcess findmnt;
            findmnt.start(QStringLiteral("findmnt"), { QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("FSTYPE"),
                                                          QStringLiteral("--target"), _tree->path() });
            QVERIFY(findmnt.waitForFinished());
            // Several mounts can be stacked on one folder, and then there is a line for each. The
            // last one lies on top and counts: "autofs" followed by "ext4" gives "ext4".
            expected = QString::fromUtf8(findmnt.readAll()).trimmed().split(QLatin1Char('\n')).last();
            QVERIFY(!expected.isEmpty());
        }
        QCOMPARE(FileSystem::volumeFileSystemName(path), expected);
    }

    void openAndSeekFileSharedRead()
    {
        QVERIFY(writeFile(_tree->path(), QStringLiteral("data"), "0123456789"));
        QFile file(path(QStringLiteral("data")));
        // Filled beforehand to show that a successful call clears the text.
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        // Reading starts at offset 4, so "0123" is skipped.
        QCOMPARE(file.readAll(), QByteArray("456789"));
        // Others may delete the file while it is open.
        QVERIFY(QFile::remove(path(QStringLiteral("data"))));
        file.close();

        QFile missing(path(QStringLiteral("missing")));
        // On failure the text is the system's own message for a missing file.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
    }
};

int main(int argc, char **argv)
{
    // A result of 0 or more is the exit code of a process started as a helper; a negative one
    // means a normal test run. This comes before the application object and qExec(), so a helper's
    // arguments never reach Qt Test.
    if (const int code = holderMain(argc, argv); code >= 0) {
        return code;
    }
    QCoreApplication app(argc, argv);
    TestFileSystemBase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filesystembase.moc"
