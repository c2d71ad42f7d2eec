/*
 * Runs the FileSystem helpers against real files and checks both their results and what is left on
 * disk. Before a test function, and before each of its data rows, init makes a fresh temporary
 * tree; the test fills it through the Test helpers, sets exact modes with setMode and reads them
 * back with modeOf. Afterwards cleanup makes the folders writable again and drops the tree, so
 * fixed names such as "f" can be used over and over. Messages a helper is expected to log are
 * registered with QTest::ignoreMessage before the call, and a registered message that never comes
 * fails the test.
 */
#include "filesystem.h"

#include "testutils.h"
#include "vio/vorel_vio_local.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. The mask keeps the
// permission, set-id and sticky bits and drops the file type. A path that cannot be read gives 0,
// the same as a file with no permissions at all.
mode_t modeOf(const QString &path)
{
    struct stat sb;
    return ::lstat(QFile::encodeName(path).constData(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

// Takes the mode literally, with no umask applied, so a later modeOf can be compared with the
// exact number. Unlike the lstat in modeOf, chmod follows symbolic links.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A whole number of seconds, since the helpers under test exchange modification times in seconds
// and the comparison must not depend on a fraction.
const QDateTime someTime = QDateTime::fromSecsSinceEpoch(1600000000);

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _tree;

    QString path(const QString &relative) const { return _tree->path() + QLatin1Char('/') + relative; }

private slots:
    void init()
    {
        _tree = std::make_unique<Test::TemporaryTree>();
        QVERIFY(_tree->isValid());
    }

    // QtTest calls this after a failed check as well. Several tests end with folders at modes such
    // as 0555 or 0510, and entries in a folder without write permission cannot be unlinked by an
    // ordinary user.
    void cleanup()
    {
        // Leave every folder writable so that the temporary tree can go.
        QDirIterator it(_tree->path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            setMode(it.next(), 0755);
        }
        // The iterator yields what lies below the root but not the root itself.
        setMode(_tree->path(), 0755);
        _tree.reset();
    }

    void statHelpers()
    {
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("f"), "12345", someTime));
        QCOMPARE(FileSystem::getModTime(path("f")), someTime.toSecsSinceEpoch());
        QCOMPARE(FileSystem::getSize(path("f")), 5);

        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path("f"), &inode));
        vorel_file_stat_s stat;
        // The inode is compared with the one the vio layer reports for the same file, so getInode
        // and the local stat have to agree on a file's identity.
        QCOMPARE(vorel_vio_local_stat(path("f"), &stat, false), 0);
        QCOMPARE(inode, stat.inode);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        QVERIFY(!FileSystem::getInode(path("missing"), &inode));

        QVERIFY(FileSystem::setModTime(path("f"), 1234567890));
        QCOMPARE(FileSystem::getModTime(path("f")), 1234567890);
    }

    void modTimeFallsBackWithWarning()
    {
        // A file really dated to second 0 looks the same as a time that could not be read.
        // getModTime therefore warns, asks QFileInfo and gets 0 again, which is then the right
        // answer.
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("epoch"), "x", QDateTime::fromSecsSinceEpoch(0)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Could not get modification time for .*epoch\" "
                                                               "with vorel, using QFileInfo: 0$")));
        QCOMPARE(FileSystem::getModTime(path("epoch")), 0);
    }

    void sizeOfMissingFiles()
    {
        // A missing file has size 0 and no error value. One registered message is used up by one
        // logged message, and the size pattern names x.lnk, so it is the .lnk path that has to
        // produce the warning.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not get size for .*x\\.lnk\" with vorel")));
        QCOMPARE(FileSystem::getSize(path("x.lnk")), 0);
        QCOMPARE(FileSystem::getSize(path("missing.txt")), 0);
    }

    // The two result columns are not opposites. fileChanged compares size and time strictly, while
    // verifyFileUnchanged takes a previous time of 0 as unknown and then goes by the size alone.
    void changeDetection_data()
    {
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("verifiedUnchanged");

        const qint64 t = someTime.toSecsSinceEpoch();
        QTest::newRow("same") << qint64(3) << t << false << true;
        QTest::newRow("size differs") << qint64(4) << t << true << false;
        QTest::newRow("time differs") << qint64(3) << t - 10 << true << false;
        // The size matches, 3 and 3, but 0 is not 1600000000: fileChanged says changed, and
        // verifyFileUnchanged still accepts the file because only the size can be judged.
        QTest::newRow("previous time unknown") << qint64(3) << qint64(0) << true << true;
        QTest::newRow("previous time unknown, size differs") << qint64(9) << qint64(0) << true << false;
    }

    void changeDetection()
    {
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, changed);
        QFETCH(bool, verifiedUnchanged);
        // Three bytes dated someTime are the present state that the rows compare their previous
        // values with.
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("f"), "abc", someTime));
        QCOMPARE(FileSystem::fileChanged(path("f"), previousSize, previousMtime), changed);
        QCOMPARE(FileSystem::verifyFileUnchanged(path("f"), previousSize, previousMtime), verifiedUnchanged);
    }

    void fileEquals_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");

        const QByteArray big(40000, 'x');
        QByteArray lateDifference = big;
        // Offset 35000 lies past the first 32768 bytes, so a comparison that stopped after the
        // opening blocks would wrongly call these files equal.
        lateDifference[35000] = 'y';
        QTest::newRow("equal, several blocks") << big << big << true;
        QTest::newRow("differ in the third block") << big << lateDifference << false;
        // The shorter file is an exact prefix of the longer one; only the length, 39999 against
        // 40000, tells them apart.
        QTest::newRow("differ in size") << big << big.left(39999) << false;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    }

    void fileEquals()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("a"), a));
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("b"), b));
        QCOMPARE(FileSystem::fileEquals(path("a"), path("b")), equal);
    }

    void fileEqualsWithMissingFile()
    {
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("a"), "a"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^fileEquals: Failed to open")));
        // A file that cannot be opened makes the pair unequal, so a caller cannot take a missing
        // file for an identical one.
        QVERIFY(!FileSystem::fileEquals(path("a"), path("missing")));
    }

    void renameReplacesReadOnlyDestination()
    {
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("d/.tmp"), "new"));
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("d/final"), "old"));
        // The two files get different modes so that the check after the rename shows whose
        // permissions survived.
        QVERIFY(setMode(path("d/.tmp"), 0640));
        QVERIFY(setMode(path("d/final"), 0444));
        // The folder is locked last, because the files could not be created in it afterwards.
        // Renaming needs write permission on the folder, so the helper has to lift 0555 for the
        // rename and put it back.
        QVERIFY(setMode(path("d"), 0555));

        QString error;
        QVERIFY2(FileSystem::uncheckedRenameReplace(path("d/.tmp"), path("d/final"), &error), qPrintable(error));
        QCOMPARE(Test::readFile(_tree->path(), QStringLiteral("d/final")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(path("d/.tmp")));
        QCOMPARE(modeOf(path("d/final")), mode_t(0640)); // the origin's permissions
        QCOMPARE(modeOf(path("d")), mode_t(0555)); // the folder is read-only again

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Renaming temp file to final failed: ")));
        // The first call has already moved d/.tmp away, so repeating it fails for want of a source
        // and must fill in the error text.
        QVERIFY(!FileSystem::uncheckedRenameReplace(path("d/.tmp"), path("d/final"), &error));
        QVERIFY(!error.isEmpty());
    }

    void removeRecursivelyRemovesEverything()
    {
        // The trailing slash in "top/empty/" asks for an empty folder. "outside/keep" lies beside
        // the tree to be removed and is the target reached through the link.
        QVERIFY(Test::buildTree(_tree->path(), {{"top/a", "a"}, {"top/.hidden", "h"}, {"top/sub/b", "b"},
                                                 {"top/empty/", {}}, {"outside/keep", "k"}}));
        QVERIFY(QFile::link(path("outside"), path("top/link")));
        // The entry b can only be unlinked once this folder is writable, so the removal has to
        // change the mode on its own.
        QVERIFY(setMode(path("top/sub"), 0555));

        QStringList deleted;
        QStringList errors;
        const bool ok = FileSystem::removeRecursively(
            path("top"), [&](const QString &p, bool isDir) { deleted << (p + (isDir ? "/" : "")); }, &errors);
        QVERIFY(ok);
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFileInfo::exists(path("top")));
        // Read before the sort below: the starting folder must be reported last, after its
        // contents. The order among siblings is left open, which is why the rest is compared
        // sorted.
        QCOMPARE(deleted.last(), path("top/"));
        deleted.sort();
        QCOMPARE(deleted, (QStringList{path("top/"), path("top/.hidden"), path("top/a"), path("top/empty/"),
                                       path("top/link"), path("top/sub/"), path("top/sub/b")}));
        // A link to a folder is removed like a file: its target keeps its contents.
        QCOMPARE(Test::readFile(_tree->path(), QStringLiteral("outside/keep")), QByteArray("k"));
    }

    void removeRecursivelyReportsTheFailingEntry()
    {
        QVERIFY(Test::buildTree(_tree->path(), {{"top/a", "a"}, {"top/locked", "l"}, {"top/sub/b", "b"}, {"top/empty/", {}}}));

        QStringList deleted;
        QStringList failed;
        QStringList errors;
        // Takes the place of the plain file removal. Returning false marks the entry as failed,
        // and the text put in *error ends up in the reported message.
        const auto onRemove = [&](const QString &p, QString *error) {
            if (p.endsWith(QLatin1String("/locked"))) {
                *error = QStringLiteral("in use");
                return false;
            }
            return QFile::remove(p);
        };
        const bool ok = FileSystem::removeRecursively(
            path("top"), [&](const QString &p, bool isDir) { deleted << (p + (isDir ? "/" : "")); }, &errors,
            [&](const QString &p, bool isDir) { failed << (p + (isDir ? "/" : "")); }, onRemove);

        QVERIFY(!ok);
        QCOMPARE(errors, QStringList{QStringLiteral("Error removing \"%1\": in use").arg(path("top/locked"))});
        // The failure is reported for the locked file alone. Its siblings and the other folders
        // are still removed, while "top", which cannot be emptied, appears neither as deleted nor
        // as failed.
        QCOMPARE(failed, QStringList{path("top/locked")});
        deleted.sort();
        QCOMPARE(deleted, (QStringList{path("top/a"), path("top/empty/"), path("top/sub/"), path("top/sub/b")}));
        QVERIFY(QFileInfo::exists(path("top/locked")));
    }

    void removeRecursivelyOfAFolderAlreadyGone()
    {
        QVERIFY(Test::buildTree(_tree->path(), {{"top/a", "a"}}));
        // Removing the last entry takes the emptied folder with it.
        const auto onRemove = [&](const QString &p, QString *) { return QFile::remove(p) && QDir().rmdir(path("top")); };
        QStringList deleted;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^File is already deleted")));
        QVERIFY(FileSystem::removeRecursively(
            path("top"), [&](const QString &p, bool isDir) { deleted << (p + (isDir ? "/" : "")); }, nullptr, {}, onRemove));
        // The folder vanished before its own turn, yet it is reported as deleted and the call
        // succeeds, since the wanted state is reached. The null error list and the empty failure
        // callback are accepted too.
        QCOMPARE(deleted, (QStringList{path("top/a"), path("top/")}));
    }

    void folderPermissions()
    {
        QVERIFY(QDir().mkpath(path("f")));
        QVERIFY(setMode(path("f"), 0750));
        QVERIFY(!FileSystem::isFolderReadOnly(QFile::encodeName(path("f")).toStdString()));

        // Starts with the opposite of the expected value, so the check shows that the call wrote
        // it. The test for a missing folder starts with true for the same reason.
        bool ok = false;
        QVERIFY(FileSystem::setFolderPermissions(path("f"), FileSystem::FolderPermissions::ReadOnly, &ok));
        QVERIFY(ok);
        QVERIFY(FileSystem::isFolderReadOnly(QFile::encodeName(path("f")).toStdString()));
        // 0200 is the owner's write bit; starting from 0750 it has to be gone.
        QCOMPARE(modeOf(path("f")) & 0200, mode_t(0));

        QVERIFY(FileSystem::setFolderPermissions(path("f"), FileSystem::FolderPermissions::ReadWrite, &ok));
        QVERIFY(ok);
        QVERIFY(!FileSystem::isFolderReadOnly(QFile::encodeName(path("f")).toStdString()));
    }

    // Failure is reported as failure.
    void setFolderPermissionsOfAMissingFolder()
    {
        bool ok = true;
        QVERIFY(!FileSystem::setFolderPermissions(path("missing"), FileSystem::FolderPermissions::ReadOnly, &ok));
        QVERIFY(!ok);
    }

    // Modes and the enum travel as int and are cast back in the test. The modes are chosen so that
    // restoring some standard mode would show: 0510 has to come back as 0510 and not as 0555.
    void permissionsRestore_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("wanted");
        QTest::addColumn<bool>("ownerMayWriteDuring");
        QTest::newRow("read-only made writable") << 0555 << int(FileSystem::FolderPermissions::ReadWrite) << true;
        QTest::newRow("unusual read-only mode") << 0510 << int(FileSystem::FolderPermissions::ReadWrite) << true;
        QTest::newRow("writable stays") << 0750 << int(FileSystem::FolderPermissions::ReadWrite) << true;
        QTest::newRow("writable made read-only") << 0770 << int(FileSystem::FolderPermissions::ReadOnly) << false;
    }

    void permissionsRestore()
    {
        QFETCH(int, mode);
        QFETCH(int, wanted);
        QFETCH(bool, ownerMayWriteDuring);
        QVERIFY(QDir().mkpath(path("f")));
        QVERIFY(setMode(path("f"), mode_t(mode)));
        {
            // The inner block limits the object's lifetime: the folder has the wanted permission
            // while it exists, and its destructor puts the old mode back, which is checked right
            // after the brace.
            FileSystem::FilePermissionsRestore restore(path("f"), FileSystem::FolderPermissions(wanted));
            QCOMPARE((modeOf(path("f")) & 0200) != 0, ownerMayWriteDuring);
        }
        QCOMPARE(modeOf(path("f")), mode_t(mode));
    }

    // Only the last path component counts, and the prefix has to open it. "b~$x.docx" has the mark
    // in the middle and ".~lock.d/x.odt" has it in a folder's name, so both give an empty result.
    void lockFilePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("libreoffice") << "a/.~lock.report.odt#" << ".~lock.";
        QTest::newRow("ms office") << "/x/~$cument.docx" << "~$";
        QTest::newRow("prefix must start the name") << "a/b~$x.docx" << "";
        QTest::newRow("prefix in a folder only") << ".~lock.d/x.odt" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only slashes") << "//" << "";
    }

    void lockFilePrefix()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), prefix);
    }

    void officeExtensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        for (const char *name : {"a.doc", "a.docx", "a.xls", "a.xlsx", "a.ppt", "a.pptx", "a.odt", "d.x/a.odp"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        }
        // The suffix after the last dot is compared with case, so "DOCX" and "x.docx.bak" do not
        // match; a bare "docx" has no dot, "x." has an empty suffix, and ods is not among the
        // accepted ones.
        for (const char *name : {"x.DOCX", "x.ods", "docx", "x.docx.bak", "x."}) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
    }

    void officeExtensions()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), office);
    }

    void lockFileTarget_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("target"); // empty: none found

        // Without the prefix and the closing "#", the lock name leaves "report.odt", which must
        // match a file's whole name; "old-report.odt.bak" merely contains it.
        QTest::newRow("libreoffice") << QStringList{"old-report.odt.bak", "report.odt"} << ".~lock.report.odt#"
                                     << ".~lock." << "report.odt";
        QTest::newRow("libreoffice needs the exact name")
            << QStringList{"old-report.odt.bak", "my-report.odt"} << ".~lock.report.odt#" << ".~lock." << "";
        // The lock name leaves "cument.docx". Document.docx is that text with two characters in
        // front and is chosen; MyDocument.docx has four in front and is passed over, although it
        // ends the same way.
        QTest::newRow("ms office shortened name")
            << QStringList{"MyDocument.docx", "Document.docx"} << "~$cument.docx" << "~$" << "Document.docx";
        QTest::newRow("ms office exact name") << QStringList{"a.xlsx", "old-a.xlsx"} << "~$a.xlsx" << "~$" << "a.xlsx";
        QTest::newRow("ms office not a longer name")
            << QStringList{"MyDocument.docx"} << "~$cument.docx" << "~$" << "";
        QTest::newRow("no prefix") << QStringList{"report.odt"} << ".~lock.report.odt#" << "" << "";
        QTest::newRow("no extension") << QStringList{"report"} << ".~lock.report" << ".~lock." << "";
    }

    void lockFileTarget()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, lockFile);
        QFETCH(QString, prefix);
        QFETCH(QString, target);
        for (const QString &file : files) {
            QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("docs/") + file, "x"));
        }
        QVERIFY(Test::writeFile(_tree->path(), QStringLiteral("docs/") + lockFile, "lock"));
        const QString lockPath = path("docs/" + lockFile);

        // The lock file exists at this point, so the type is Lock. Further down it is removed and
        // the same call gives the same target with Unlock: the type follows from whether the lock
        // file is on disk.
        const auto locked = FileSystem::lockFileTargetFilePath(lockPath, prefix);
        // With no target the type stays Unset whether or not a lock file exists, so the lock and
        // unlock steps below do not apply.
        if (target.isEmpty()) {
            QVERIFY(locked.path.isEmpty());
            QCOMPARE(locked.type, FileSystem::FileLockingInfo::Type::Unset);
            return;
        }
        QCOMPARE(locked.path, path("docs/" + target));
        QCOMPARE(locked.type, FileSystem::FileLockingInfo::Type::Lock);
        QCOMPARE(FileSystem::findAllLockFilesInDir(path("docs")), QStringList{lockPath});

        QVERIFY(QFile::remove(lockPath));
        const auto unlocked = FileSystem::lockFileTargetFilePath(lockPath, prefix);
        QCOMPARE(unlocked.path, path("docs/" + target));
        QCOMPARE(unlocked.type, FileSystem::FileLockingInfo::Type::Unlock);
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
