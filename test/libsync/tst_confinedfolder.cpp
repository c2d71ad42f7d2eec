// The folder of a sync folder reached one name at a time: a link or a file in the place of a
// folder on the way refuses every operation, and the operations on a name never follow a link
// that stands there, whatever the depth and the names.

#include "confinedfolder.h"

#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::FileSystem;

namespace {

const QByteArray precious = "a file outside the sync folder";
// The refused calls ask for 1700000000, so a modification time written through a link would differ
// from this one when verifyOutsideUntouched() compares it.
const QDateTime someTime = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);

// Every row has exactly three levels, which the loop over depths 1 to 3 relies on. The composed
// and decomposed rows show the same names to a reader but differ in code points: "é" is one code
// point in the first and "e" plus U+0301 in the second. The emoji needs two UTF-16 units in a
// QString.
void addFolderRows()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("Docs/Sub/Deep");
    QTest::newRow("composed") << QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\u00e9t\u00e9");
    QTest::newRow("decomposed") << QStringLiteral("U\u0308bersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301");
    QTest::newRow("emoji") << QStringLiteral("\U0001F389/\u65e5\u672c\u8a9e/\U0001F389 \u00e9t\u00e9");
}

// lstat() describes a link itself and not its target, so the inode of a link differs from that of
// the file it points to. A failed lookup gives 0.
ino_t inodeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

// Each test works on two separate trees: _root is the sync folder and _outside a place no
// operation may reach. The links made here lead from the first into the second, so an operation
// that followed one would show in _outside.
class TestConfinedFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _root;
    std::unique_ptr<Test::TemporaryTree> _outside;

    // Ends in a slash, so relative names are appended to it directly.
    QString root() const { return _root->path() + QLatin1Char('/'); }
    QString inside(const QString &relative) const { return root() + relative; }

    // The outside folder holds "name" with precious bytes; a link to it takes the place of the
    // folder of depth levels of folder.
    bool linkOutside(const QString &folder, int depth, const QString &name)
    {
        if (!Test::writeFile(_outside->path(), name, precious, someTime)) {
            return false;
        }
        // section() counts from 0: depth 2 of "Docs/Sub/Deep" gives "Docs/Sub". The real folder
        // goes first, with all that is below it, because QFile::link() does not replace an
        // existing name.
        const QString swapped = inside(folder.section(QLatin1Char('/'), 0, depth - 1));
        return QDir(swapped).removeRecursively() && QFile::link(_outside->path(), swapped);
    }

    // Bytes and time show a write to the file itself, while the listing shows an entry that was
    // added, renamed or removed, such as a moved-in "x". Hidden entries have to be listed because
    // one test uses a name with a leading dot. A failed QCOMPARE leaves only this helper, but the
    // running test still counts as failed.
    void verifyOutsideUntouched(const QString &name)
    {
        const QFileInfo info(_outside->filePath(name));
        QCOMPARE(Test::readFile(_outside->path(), name), precious);
        QCOMPARE(info.lastModified(), someTime);
        QCOMPARE(QDir(_outside->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { name });
    }

private slots:
    // Qt Test calls this before each test function and data row. The loop over depths also calls
    // it directly, since the previous depth left a link where a folder has to be made.
    void init()
    {
        _root = std::make_unique<Test::TemporaryTree>();
        _outside = std::make_unique<Test::TemporaryTree>();
    }

    void aLinkOnTheWayRefusesEveryOperation_data() { addFolderRows(); }
    void aLinkOnTheWayRefusesEveryOperation()
    {
        QFETCH(QString, folder);
        const QString name = QStringLiteral("\U0001F389 f.txt");
        for (int depth = 1; depth <= 3; ++depth) {
            init();
            QVERIFY(QDir().mkpath(inside(folder)));
            QVERIFY(linkOutside(folder, depth, name));
            // The name sits directly below the link: at depth 1 the path is "Docs/" plus the name,
            // which the system would resolve to the precious file outside.
            const QString path = inside(folder.section(QLatin1Char('/'), 0, depth - 1)) + QLatin1Char('/') + name;

            ConfinedFolder confined(root(), path);
            QVERIFY(!confined.isValid());
            QVERIFY(confined.isLinkOnTheWay());
            // The message has to name the folder that was swapped, not merely the file that was
            // asked for.
            QVERIFY2(confined.errorString().contains(
                         QDir::toNativeSeparators(inside(folder.section(QLatin1Char('/'), 0, depth - 1)))),
                qPrintable(confined.errorString()));
            QFile file;
            quint64 inode = 0;
            QVERIFY(!confined.createFile(&file, &inode));
            // The inode handed over is the real one of the outside file. A mismatch of inodes
            // therefore cannot be the reason for the refusal; the link on the way has to be.
            QVERIFY(!confined.openToAppend(&file, inodeOf(_outside->filePath(name))));
            QVERIFY(!confined.setModTime(inodeOf(_outside->filePath(name)), 1700000000));
            QVERIFY(!confined.setPermissions(inodeOf(_outside->filePath(name)), std::filesystem::perms::owner_read));
            QVERIFY(!confined.removeFile());
            QString error;
            QVERIFY(!isConfined(root(), path, &error));
            QVERIFY(!error.isEmpty());
            QVERIFY(!removeInside(root(), path, &error));
            QVERIFY(!setModTimeInside(root(), path, 1700000000, &error));
            // Renaming is tried in both directions: first out of the linked folder, then from "x"
            // in the sync folder into it. The refused move must leave "x" in place with its bytes.
            QVERIFY(!renameInside(root(), path, path + QStringLiteral(".moved"), &error));
            QVERIFY(Test::writeFile(_root->path(), QStringLiteral("x"), "inside"));
            QVERIFY(!renameInside(root(), root() + QStringLiteral("x"), path, &error));
            QCOMPARE(Test::readFile(_root->path(), QStringLiteral("x")), QByteArray("inside"));
            verifyOutsideUntouched(name);
        }
    }

    void aLinkInTheNamesPlaceIsNeverFollowed_data() { addFolderRows(); }
    void aLinkInTheNamesPlaceIsNeverFollowed()
    {
        QFETCH(QString, folder);
        const QString name = QStringLiteral(".\u00e9t\u00e9.txt.~1a2b3c4d");
        QVERIFY(QDir().mkpath(inside(folder)));
        QVERIFY(Test::writeFile(_outside->path(), name, precious, someTime));
        const QString path = inside(folder) + QLatin1Char('/') + name;
        QVERIFY(QFile::link(_outside->filePath(name), path));
        const quint64 outsideInode = inodeOf(_outside->filePath(name));

        ConfinedFolder confined(root(), path);
        QVERIFY2(confined.isValid(), qPrintable(confined.errorString()));
        // The link counts as an entry, so the name is taken, yet it has no file inode. Even the
        // inode of its target does not make isFile() accept it.
        QVERIFY(confined.hasEntry());
        QCOMPARE(confined.fileInode(), quint64(0));
        QVERIFY(!confined.isFile(outsideInode));
        QFile file;
        quint64 inode = 0;
        QVERIFY(!confined.createFile(&file, &inode));
        QVERIFY(!confined.openToAppend(&file, outsideInode));
        QVERIFY(!confined.setModTime(outsideInode, 1700000000));
        QVERIFY(!confined.setPermissions(outsideInode, std::filesystem::perms::owner_read));
        QVERIFY(!setModTimeInside(root(), path, 1700000000));
        verifyOutsideUntouched(name);

        // Moving or removing the link moves or removes the link alone.
        QVERIFY(renameInside(root(), path, path + QStringLiteral(" moved")));
        QVERIFY(QFileInfo(path + QStringLiteral(" moved")).isSymLink());
        QVERIFY(removeInside(root(), path + QStringLiteral(" moved")));
        // exists() follows links and is false for a dangling one too, so isSymLink() is needed to
        // show that the link itself is gone.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(" moved"))
            && !QFileInfo(path + QStringLiteral(" moved")).isSymLink());
        verifyOutsideUntouched(name);
    }

    void theFileThisClientMadeIsUsedAndNoOther_data() { addFolderRows(); }
    void theFileThisClientMadeIsUsedAndNoOther()
    {
        QFETCH(QString, folder);
        QVERIFY(QDir().mkpath(inside(folder)));
        const QString path = inside(folder) + QStringLiteral("/.\U0001F389.bin.~00ff00ff");
        ConfinedFolder confined(root(), path);
        QVERIFY2(confined.isValid(), qPrintable(confined.errorString()));

        QFile file;
        quint64 inode = 0;
        QVERIFY2(confined.createFile(&file, &inode), qPrintable(confined.errorString()));
        // The inode reported by createFile() is the key for the later calls: they act on the name
        // only while the file there still has it.
        QCOMPARE(inode, quint64(inodeOf(path)));
        QCOMPARE(file.write("first "), qint64(6));
        file.close();
        // Never made over an existing name.
        QFile again;
        quint64 otherInode = 0;
        QVERIFY(!confined.createFile(&again, &otherInode));

        QVERIFY2(confined.openToAppend(&file, inode), qPrintable(confined.errorString()));
        // Opening to append keeps the 6 bytes already written; the second write then follows them.
        QCOMPARE(file.size(), qint64(6));
        QCOMPARE(file.write("second"), qint64(6));
        file.close();
        QCOMPARE(
            Test::readFile(inside(folder), QStringLiteral(".\U0001F389.bin.~00ff00ff")), QByteArray("first second"));
        QVERIFY(confined.isFile(inode));
        QVERIFY(confined.setModTime(inode, 1700000000));
        QCOMPARE(QFileInfo(path).lastModified(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

        // A read-only file of its own is made writable to go on.
        QVERIFY(confined.setPermissions(inode, std::filesystem::perms::owner_read));
        QVERIFY2(confined.openToAppend(&file, inode), qPrintable(confined.errorString()));
        file.close();

        // Another file at the name, even with the same bytes, is not the one made (the one made
        // stays elsewhere, so that its inode is not handed out again).
        QVERIFY(QFile::rename(path, path + QStringLiteral(" kept")));
        QVERIFY(Test::writeFile(inside(folder), QStringLiteral(".\U0001F389.bin.~00ff00ff"), "first second"));
        // The bytes are equal, so only the inode can tell the new file from the one made before.
        QVERIFY(!confined.isFile(inode));
        QVERIFY(!confined.openToAppend(&file, inode));
        QVERIFY(!confined.setModTime(inode, 1600000000));
        QVERIFY(!confined.errorString().isEmpty());

        // A rename within the sync folder replaces an entry, or never does.
        ConfinedFolder target(root(), inside(folder) + QStringLiteral("/\U0001F389.bin"));
        QVERIFY(Test::writeFile(inside(folder), QStringLiteral("\U0001F389.bin"), "old"));
        QVERIFY(!renameInside(root(), path, inside(folder) + QStringLiteral("/\U0001F389.bin")));
        // renameInside() has just refused the existing target, whereas renameReplace() moves over
        // it and the "old" bytes are gone. It goes by name: the file moved here is the second one,
        // which isFile() rejected above.
        QVERIFY(confined.renameReplace(target));
        QCOMPARE(Test::readFile(inside(folder), QStringLiteral("\U0001F389.bin")), QByteArray("first second"));
        QVERIFY(!QFileInfo::exists(path));
    }

    void pathsOutsideTheRootAreRefused()
    {
        QString error;
        QVERIFY(!isConfined(root(), _outside->filePath(QStringLiteral("x")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QDir().mkpath(root() + QStringLiteral("a")));
        // The last name need not exist: only "a" has been made.
        QVERIFY(isConfined(root(), root() + QStringLiteral("a/x")));
        QVERIFY(!isConfined(root(), root() + QStringLiteral("../x")));
        // Going up is refused even after a real folder: "a/../../x" would end beside the root. An
        // empty name, as in "a//x", is refused as well.
        QVERIFY(!isConfined(root(), root() + QStringLiteral("a/../../x")));
        QVERIFY(!isConfined(root(), root() + QStringLiteral("a//x")));
        // A file in the place of a folder is no folder, but no link either.
        QVERIFY(Test::writeFile(_root->path(), QStringLiteral("f"), "a file"));
        const ConfinedFolder belowFile(root(), root() + QStringLiteral("f/x"));
        QVERIFY(!belowFile.isValid());
        QVERIFY(!belowFile.isLinkOnTheWay());
        QVERIFY(isConfined(root(), root() + QStringLiteral("x")));
        // The root itself counts as confined, even with its trailing slash.
        QVERIFY(isConfined(root(), root()));
    }
};

QTEST_GUILESS_MAIN(TestConfinedFolder)
#include "tst_confinedfolder.moc"
