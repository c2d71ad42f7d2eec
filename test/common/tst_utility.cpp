/*
 * Checks the helpers of Utility: paths and URLs, names of conflict copies, texts for sizes and
 * times, and a few calls that depend on the system. Qt Test runs a function once for each row of
 * the _data function that shares its name, so new cases are added as rows. The default locale is
 * state shared by the whole process: initTestCase sets it to C, and a test that swaps it puts C
 * back before it compares. Behaviour that needs a process of its own, a flag fixed at load and a
 * crash, goes through Test::runSelf with a --child argument, which main answers before it creates
 * the application or the test object.
 */
#include "testutils.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTest>

#include <functional>

using namespace TDC;

namespace {
// Local time, since no time spec is given. The expected tags read "2026-11-04 120000" whatever
// zone the test runs in, because the names are written in local time too.
const QDateTime conflictTime(QDate(2026, 11, 4), QTime(12, 0, 0));
// UTC, so that stepping back by seconds crosses no daylight-saving change and the day borders in
// timeAgoInWords lie the same on each machine.
const QDateTime activityTime(QDate(2026, 11, 4), QTime(12, 0, 0), Qt::UTC);
} // namespace

// Qt Test calls the private slots in the order of their declaration, with initTestCase before the
// others. A failing QCOMPARE or QVERIFY returns from the function at once, so whatever a test
// changed for the whole process has to be put back before its first check that can fail.
class TestUtility : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The C locale gives number texts a known form, such as "1.5 MB"
    // with a point, independent of the machine's settings.
    void initTestCase()
    {
        Test::isolateUserFolders();
        QLocale::setDefault(QLocale::c());
    }

    // The helpers add a slash only where it is missing and take away at most one: "//a" becomes
    // "/a", not "a". The root is the exception to removal: "/" stays "/", as taking its one slash
    // would leave an empty path.
    void slashPaths_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("leading added") << "leading" << "a/b" << "/a/b";
        QTest::newRow("leading kept") << "leading" << "/a" << "/a";
        QTest::newRow("leading of empty") << "leading" << "" << "/";
        QTest::newRow("no leading") << "noLeading" << "/a/b" << "a/b";
        QTest::newRow("no leading of root") << "noLeading" << "/" << "/";
        QTest::newRow("no leading removes one") << "noLeading" << "//a" << "/a";
        QTest::newRow("trailing added") << "trailing" << "a" << "a/";
        QTest::newRow("trailing of empty") << "trailing" << "" << "/";
        QTest::newRow("trailing kept") << "trailing" << "a/" << "a/";
        QTest::newRow("no trailing") << "noTrailing" << "a/b/" << "a/b";
        QTest::newRow("no trailing of root") << "noTrailing" << "/" << "/";
        QTest::newRow("no trailing removes one") << "noTrailing" << "a//" << "a/";
    }
    // The row names the helper, and the map turns that name into the function to call. A name that
    // is not in the map would yield an empty std::function, whose call throws
    // std::bad_function_call, so a new row must use one of the four keys.
    void slashPaths()
    {
        QFETCH(QString, function);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        const QMap<QString, std::function<QString(const QString &)>> functions{
            {"leading", Utility::leadingSlashPath},
            {"noLeading", Utility::noLeadingSlashPath},
            {"trailing", Utility::trailingSlashPath},
            {"noTrailing", Utility::noTrailingSlashPath},
        };
        QCOMPARE(functions[function](path), expected);
    }

    // One slash joins the two parts, whether both sides bring one or neither does. The query of
    // the base URL is replaced, not merged: "?a=1" is gone from the result even where the new
    // query is empty. The path is given unencoded, so "c d" comes out as "c%20d", while the "%20"
    // already in the base is not encoded a second time.
    void concatUrlPath_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QUrl>("expected");

        QTest::newRow("both slashes") << QUrl("https://h/dav/?a=1") << "/x" << "" << QUrl("https://h/dav/x");
        QTest::newRow("no slashes") << QUrl("https://h/dav") << "x" << "b=2" << QUrl("https://h/dav/x?b=2");
        QTest::newRow("empty path keeps path") << QUrl("https://h/dav?a=1") << "" << "c=3"
                                               << QUrl("https://h/dav?c=3");
        QTest::newRow("encoded characters") << QUrl("https://h/a%20b") << "c d" << "" << QUrl("https://h/a%20b/c%20d");
        QTest::newRow("root") << QUrl("https://h") << "x" << "" << QUrl("https://h/x");
    }
    // The query column is plain text parsed by QUrlQuery. An empty text makes an empty query, and
    // the expected URL then has no "?" at all.
    void concatUrlPath()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QUrl, expected);
        QCOMPARE(Utility::concatUrlPath(url, path, QUrlQuery(query)), expected);
    }

    // A path below the root loses the root and its outer slashes: "/root/a/b/" under "/root" gives
    // "a/b". The root itself gives an empty string. A path outside comes back exactly as it was,
    // with its trailing slash, so the caller can still tell it by its leading slash.
    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");

        QTest::newRow("below root") << "/root/a/b/" << "/root" << "a/b";
        QTest::newRow("root without slashes") << "/root/a" << "root" << "a";
        QTest::newRow("the root itself") << "/root/" << "/root/" << "";
        QTest::newRow("outside root unchanged") << "/other/a/" << "/root" << "/other/a/";
        // The root has to match whole folder names. A bare prefix test would take "/rooted/a" for
        // something below "/root" and cut it to "ed/a".
        QTest::newRow("prefix is not enough") << "/rooted/a" << "/root" << "/rooted/a";
        QTest::newRow("case-sensitive") << "/Root/a" << "/root" << "/Root/a";
        // With the server's root as the sync root everything lies below it, so just the outer
        // slashes go. An empty root acts in the same way.
        QTest::newRow("server root") << "/a/b/" << "/" << "a/b";
        QTest::newRow("empty root") << "/a" << "" << "a";
    }
    void remoteSyncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, root), expected);
    }

    // A root is one letter and a colon, with at most one slash or backslash after it. Anything
    // further, as in "C:x" or "C:/x", names something inside the drive. The letter may be of
    // either case and need not be ASCII, but a digit does not count.
    void drivePartitionRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isRoot");

        QTest::newRow("C:") << "C:" << true;
        QTest::newRow("c:/") << "c:/" << true;
        QTest::newRow("C:\\") << "C:\\" << true;
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("\xc3\x89:") << true;
        QTest::newRow("C:x") << "C:x" << false;
        QTest::newRow("C:/x") << "C:/x" << false;
        QTest::newRow("digit") << "1:" << false;
        QTest::newRow("letter alone") << "C" << false;
        QTest::newRow("empty") << "" << false;
    }
    void drivePartitionRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, isRoot);
        QCOMPARE(Utility::isPathWindowsDrivePartitionRoot(path), isRoot);
    }

    // Equality here means the same existing file on disk, not the same text. "c/../a/./" and the
    // way through a symbolic link both lead to the same folder and compare equal.
    void fileNamesEqual()
    {
        Test::TemporaryTree tree;
        QVERIFY(QDir(tree.path()).mkpath("a/b"));
        QVERIFY(QDir(tree.path()).mkpath("c"));
        // Makes "link" a symbolic link to the folder "a", so that "link/b" and "a/b" are two ways
        // to one folder.
        QVERIFY(QFile::link(tree.file("a"), tree.file("link")));

        QVERIFY(Utility::fileNamesEqual(tree.file("a"), tree.file("c/../a/./")));
        QVERIFY(Utility::fileNamesEqual(tree.file("link/b"), tree.file("a/b")));
        QVERIFY(!Utility::fileNamesEqual(tree.file("a"), tree.file("c")));
        // A path that does not exist is equal to nothing, not even to itself. A caller must not
        // read a false result as proof that the two texts differ.
        QVERIFY(!Utility::fileNamesEqual(tree.file("missing"), tree.file("missing")));
        QVERIFY(!Utility::fileNamesEqual(tree.file("a"), tree.file("missing")));
    }

    // The output column holds the flag as the child printed it twice: before and after the child
    // changed the variable. Two equal digits show that the later change had no effect. The value
    // counts as a base-10 number and sets the flag if it is not zero, so "2" gives 1, while "abc"
    // and "0x10" are no such numbers and give 0.
    void casePreservingIsFixedAtLoad_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: unset
        QTest::addColumn<QByteArray>("output");

        // Linux file systems tell names apart by letter case.
        QTest::newRow("unset") << QByteArray() << QByteArray("0 0");
        QTest::newRow("empty") << QByteArray("") << QByteArray("0 0");
        QTest::newRow("1") << QByteArray("1") << QByteArray("1 1");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("0 0");
        QTest::newRow("0") << QByteArray("0") << QByteArray("0 0");
        QTest::newRow("2") << QByteArray("2") << QByteArray("1 1");
        QTest::newRow("hex is no base-10 number") << QByteArray("0x10") << QByteArray("0 0");
    }
    // The flag is fixed when the program is loaded, so this process cannot try several values.
    // Each row starts a child with the variable set, or left unset for a null value, before its
    // code is loaded.
    void casePreservingIsFixedAtLoad()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, output);

        int exitCode = 0;
        const QByteArray result =
            Test::runSelf({"--child-case-preserving"}, {{"TANDREL_TEST_CASE_PRESERVING", value}}, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(result, output);
    }

    // Unwanted characters are removed, not replaced, so different names can come out the same:
    // "a/b" and "ab" both give "ab". Besides the nine punctuation characters this covers control
    // characters and invisible format characters. Spaces, parentheses and letters outside ASCII
    // stay.
    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("the nine characters") << "a/b?c<d>e\\f:g*h|i\"j" << "abcdefghij";
        // The literal is split because a hex escape takes in as many hex digits as follow: "\x01c"
        // would be one character, not \x01 and the letter c. The next row is split for the same
        // reason.
        QTest::newRow("control characters") << "a\tb\x01" "c\x7f" << "abc";
        QTest::newRow("format characters") << QString::fromUtf8("a\xe2\x80\x8b" "b\xc2\xad" "c") << "abc";
        QTest::newRow("letters and spaces kept") << QString::fromUtf8("Ann (w\xc3\xb6rk) 1") << QString::fromUtf8("Ann (w\xc3\xb6rk) 1");
    }
    void sanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Utility::sanitizeForFileName(name), expected);
    }

    // Natural order compares runs of digits as numbers and puts case second: file1, File2, file10.
    // By character code "File2" would come before "b", and "file10" before "file2".
    void sortFilenamesNaturally()
    {
        // The C locale's collation knows no numeric mode.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QStringList names{"file10", "File2", "file1", "b", "A"};
        Utility::sortFilenames(names);
        // Put back before the comparison, because a failing QCOMPARE leaves the function and the
        // tests after it would then run with the US locale.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(names, QStringList({"A", "b", "file1", "File2", "file10"}));
    }

    // The tag goes before the extension, which starts at the last dot of the file's own name. A
    // dot in a folder name, or one that begins the name as in ".profile", starts no extension, and
    // the tag then goes at the end. In the user's name parentheses become underscores, and
    // characters unfit for file names are dropped. The case clash name carries no user.
    void conflictNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("conflictName");
        QTest::addColumn<QString>("caseClashName");

        QTest::newRow("user with parentheses")
            << "a/report.txt" << "Ann (work)" << "a/report (conflicted copy Ann _work_ 2026-11-04 120000).txt"
            << "a/report (case clash from 2026-11-04 120000).txt";
        QTest::newRow("user sanitised") << "a.txt" << "A/B:C" << "a (conflicted copy ABC 2026-11-04 120000).txt"
                                        << "a (case clash from 2026-11-04 120000).txt";
        QTest::newRow("no user") << "a.txt" << "" << "a (conflicted copy 2026-11-04 120000).txt"
                                 << "a (case clash from 2026-11-04 120000).txt";
        QTest::newRow("last dot only") << "a.tar.gz" << "" << "a.tar (conflicted copy 2026-11-04 120000).gz"
                                       << "a.tar (case clash from 2026-11-04 120000).gz";
        QTest::newRow("leading dot") << ".profile" << "" << ".profile (conflicted copy 2026-11-04 120000)"
                                     << ".profile (case clash from 2026-11-04 120000)";
        QTest::newRow("dot in folder") << "dir.d/file" << "" << "dir.d/file (conflicted copy 2026-11-04 120000)"
                                       << "dir.d/file (case clash from 2026-11-04 120000)";
        // The last dot of this name is the one after "Alice A", inside the earlier tag. Taken for
        // the start of an extension it would split that tag in two, so the name counts as having
        // no extension and the new tag follows the old one.
        QTest::newRow("copy with a dot in the user")
            << "doc (conflicted copy Alice A. 2026-01-02 030405)"
            << "Alice A."
            << "doc (conflicted copy Alice A. 2026-01-02 030405) (conflicted copy Alice A. 2026-11-04 120000)"
            << "doc (conflicted copy Alice A. 2026-01-02 030405) (case clash from 2026-11-04 120000)";
        QTest::newRow("copy of copies with a dot in the user")
            << "x/d (conflicted copy Alice A. 2026-01-02 030405) (conflicted copy Alice A. 2026-01-03 030405)"
            << "Alice A."
            << "x/d (conflicted copy Alice A. 2026-01-02 030405) (conflicted copy Alice A. 2026-01-03 030405) "
               "(conflicted copy "
               "Alice A. 2026-11-04 120000)"
            << "x/d (conflicted copy Alice A. 2026-01-02 030405) (conflicted copy Alice A. 2026-01-03 030405) (case "
               "clash from "
               "2026-11-04 120000)";
        QTest::newRow("hidden with extension") << "d/.hidden.txt" << ""
                                               << "d/.hidden (conflicted copy 2026-11-04 120000).txt"
                                               << "d/.hidden (case clash from 2026-11-04 120000).txt";
    }
    // Follows a name there and back: make it, recognise it, and read the original name from it.
    // Both kinds count as conflict files, but just the case clash name counts as a case clash, so
    // code that treats the two differently has to ask isCaseClashConflictFile as well. Of several
    // tags the read-back removes the last, which gives the name the copy was made from.
    void conflictNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, conflictName);
        QFETCH(QString, caseClashName);

        QCOMPARE(Utility::makeConflictFileName(fileName, conflictTime, user), conflictName);
        QCOMPARE(Utility::makeCaseClashConflictFileName(fileName, conflictTime), caseClashName);

        QVERIFY(Utility::isConflictFile(conflictName));
        QVERIFY(!Utility::isCaseClashConflictFile(conflictName));
        QVERIFY(Utility::isConflictFile(caseClashName));
        QVERIFY(Utility::isCaseClashConflictFile(caseClashName));
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflictName.toUtf8()), fileName.toUtf8());
    }

    // A conflict copy's name is no longer than a file system takes (255 bytes) nor than the
    // sync takes (254 UTF-16 units; a longer one is excluded as too long): the part before
    // the tag gives up whole characters at its end, never half of one.
    void conflictNamesOfLongNames_data()
    {
        // The rows differ in which limit bites first. For ASCII, where a character is one byte and
        // one unit, it is the 254 units; for the other characters it is the 255 bytes. The stem
        // column ends where the tag begins, and the same stem is expected for both kinds of tag
        // because both are 36 bytes long.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("keptStem"); // with its folder
        QTest::addColumn<QString>("extension");

        const QString x = QStringLiteral("x");
        const QString cjk = QStringLiteral("\u65e5");
        const QString emoji = QStringLiteral("\U0001F389");
        const QString decomposed = QStringLiteral("e\u0301");
        const QString txt = QStringLiteral(".txt");
        // The tags take 36 bytes and ".txt" 4: 215 bytes are left for the rest of the name,
        // and 214 units.
        QTest::newRow("just fits") << x.repeated(214) + txt << x.repeated(214) << txt;
        QTest::newRow("one unit too long") << x.repeated(215) + txt << x.repeated(214) << txt;
        // The limits hold for the file's own name, so the folder in front uses up none of the 214
        // characters.
        QTest::newRow("in a folder") << QStringLiteral("\u00e9t\u00e9/") + x.repeated(250) + txt
                                     << QStringLiteral("\u00e9t\u00e9/") + x.repeated(214) << txt;
        // Three bytes a character: 71 take 213 of the 215 bytes, and a 72nd would need 216.
        QTest::newRow("CJK") << cjk.repeated(84) + txt << cjk.repeated(71) << txt;
        // Four bytes and two UTF-16 units a character: 53 take 212 of the 215 bytes. The 3 bytes
        // left stay unused, as a cut between the two units would leave half a surrogate pair.
        QTest::newRow("emoji") << emoji.repeated(63) + txt << emoji.repeated(53) << txt;
        // A letter and its combining accent take 3 bytes together, so 71 pairs take 213. The 2
        // bytes left would hold one more bare "e", but that would part the letter from its accent.
        QTest::newRow("decomposed accents") << decomposed.repeated(82) + txt << decomposed.repeated(71) << txt;
        // Without an extension its 4 bytes go to the stem: 255 less 36 leaves 219 bytes, which is
        // exactly 73 characters of 3 bytes.
        QTest::newRow("no extension") << cjk.repeated(84) << cjk.repeated(73) << QString();
    }
    // A shortened name must still be recognised as a conflict file, so the cut falls on the stem
    // and the tag and extension stay whole. The name read back from such a copy is the shortened
    // one, which is why it is not compared with the original here.
    void conflictNamesOfLongNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, keptStem);
        QFETCH(QString, extension);

        const QString conflictName = Utility::makeConflictFileName(fileName, conflictTime, QString());
        QCOMPARE(conflictName, keptStem + QStringLiteral(" (conflicted copy 2026-11-04 120000)") + extension);
        QCOMPARE(Utility::makeCaseClashConflictFileName(fileName, conflictTime),
                 keptStem + QStringLiteral(" (case clash from 2026-11-04 120000)") + extension);
        QVERIFY(Utility::isConflictFile(conflictName));
        // The limits are for one path component, so the part after the last slash is measured, in
        // UTF-8 bytes and in UTF-16 units.
        const QString name = conflictName.section(QLatin1Char('/'), -1);
        QVERIFY(name.toUtf8().size() <= 255 && name.size() <= 254);
    }

    // A taken name gets a counter inside the tag, so that every reader of conflict names
    // still sees a copy of the same file; a copy of a copy with the same tag gets a counter
    // instead of the tag twice.
    void freeConflictNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("conflictName");
        QTest::addColumn<QString>("baseName"); // what the conflict name is read back as
        QTest::addColumn<QString>("caseClashName");

        // The closing parenthesis is left off both tags so that a row can put a counter before it:
        // tag + " 2).txt".
        const QString tag = QStringLiteral(" (conflicted copy Ann 2026-11-04 120000");
        const QString clash = QStringLiteral(" (case clash from 2026-11-04 120000");
        const QString cjk = QStringLiteral("\u65e5\u672c\u8a9e");
        const QString decomposed = QStringLiteral("e\u0301te\u0301");
        const QString bob = QStringLiteral("\U0001F389 (conflicted copy Bob 2026-11-04 120000)");
        QTest::newRow("free") << "a.txt" << QStringList() << "a" + tag + ").txt"
                              << "a.txt"
                              << "a" + clash + ").txt";
        // Counting starts at 2, since the name without a number is the first copy.
        QTest::newRow("taken") << "d/a.txt" << QStringList { "d/a" + tag + ").txt", "d/a" + clash + ").txt" }
                               << "d/a" + tag + " 2).txt"
                               << "d/a.txt"
                               << "d/a" + clash + " 2).txt";
        // The plain name and the one with 2 are taken, so 3 is next. The two kinds are counted
        // apart: nothing with the case clash tag is taken, and that name gets no counter.
        QTest::newRow("taken twice") << cjk + ".md" << QStringList { cjk + tag + ").md", cjk + tag + " 2).md" }
                                     << cjk + tag + " 3).md" << cjk + ".md" << cjk + clash + ").md";
        // Nothing is taken here, but the file already ends in the very tag it would get. It
        // receives the counter 2 instead, and reading it back goes to the first original. The case
        // clash tag is a different one, so it is appended as usual.
        QTest::newRow("copy of the copy")
            << "\u00dcbersicht" + tag + ").txt" << QStringList() << "\u00dcbersicht" + tag + " 2).txt"
            << "\u00dcbersicht.txt"
            << "\u00dcbersicht" + tag + ")" + clash + ").txt";
        // The count goes on from the number the name already has: 2 is its own, 3 is taken, so it
        // becomes 4. Its case clash name keeps the whole counted tag and adds its own behind it.
        QTest::newRow("copy of a counted copy")
            << decomposed + tag + " 2)" << QStringList { decomposed + tag + " 3)" } << decomposed + tag + " 4)"
            << decomposed << decomposed + tag + " 2)" + clash + ")";
        // Bob's tag is not the one being added, so it belongs to the name: Ann's tag is appended,
        // and the read-back gives Bob's copy, not the file he copied.
        QTest::newRow("copy of another tag")
            << bob + ".txt" << QStringList() << bob + tag + ").txt" << bob + ".txt" << bob + clash + ").txt";
        // A tag in a folder's name neither counts as the file's tag nor is numbered. The counter
        // goes into the tag of the file itself.
        QTest::newRow("tag in a folder only")
            << "x" + tag + ")/b.txt" << QStringList { "x" + tag + ")/b" + tag + ").txt" }
            << "x" + tag + ")/b" + tag + " 2).txt"
            << "x" + tag + ")/b.txt"
            << "x" + tag + ")/b" + clash + ").txt";
    }
    // The taken names come from a lookup in the row's list, not from files on disk, so the search
    // for a free name is tested without a file system. The lookup gets the full relative path with
    // its folder, in the form in which the rows list it.
    void freeConflictNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, taken);
        QFETCH(QString, conflictName);
        QFETCH(QString, baseName);
        QFETCH(QString, caseClashName);
        const auto isTaken = [&](const QString &name) { return taken.contains(name); };

        QCOMPARE(
            Utility::makeFreeConflictFileName(fileName, conflictTime, QStringLiteral("Ann"), isTaken), conflictName);
        QCOMPARE(Utility::makeFreeCaseClashConflictFileName(fileName, conflictTime, isTaken), caseClashName);
        QVERIFY(Utility::isConflictFile(conflictName));
        QVERIFY(Utility::isCaseClashConflictFile(caseClashName));
        QCOMPARE(QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(conflictName.toUtf8())), baseName);
    }

    // Recognition looks at the last path component and minds letter case. The older "_conflict-"
    // form still counts as a conflict, though not as a case clash.
    void conflictRecognition_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isConflict");
        QTest::addColumn<bool>("isCaseClash");

        QTest::newRow("old style") << "a_conflict-20261104-120000.txt" << true << false;
        QTest::newRow("tag in a folder only") << "x (conflicted copy 2026-11-04 120000)/b.txt" << false << false;
        QTest::newRow("case clash in a folder only") << "x (case clash from 2026-11-04 120000)/b" << false << false;
        QTest::newRow("case-sensitive") << "a (Conflicted Copy 2026-11-04 120000).txt" << false << false;
        QTest::newRow("plain") << "dir/a.txt" << false << false;
    }
    void conflictRecognition()
    {
        QFETCH(QString, name);
        QFETCH(bool, isConflict);
        QFETCH(bool, isCaseClash);
        QCOMPARE(Utility::isConflictFile(name), isConflict);
        QCOMPARE(Utility::isCaseClashConflictFile(name), isCaseClash);
    }

    // The last tag is the one removed, whichever of the two styles it has; an earlier one stays as
    // part of the name. The result is empty where there is no tag to undo. That includes a case
    // clash name, although isConflictFile accepts it, so an empty result does not mean that the
    // name is no conflict.
    void conflictBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("baseName");

        QTest::newRow("new style") << QByteArray("dir/a (conflicted copy 2026-11-04 120000).txt")
                                   << QByteArray("dir/a.txt");
        QTest::newRow("old style") << QByteArray("a_conflict-20261104-120000.txt") << QByteArray("a.txt");
        QTest::newRow("old style without extension") << QByteArray("d.x/a_conflict-20261104-120000")
                                                     << QByteArray("d.x/a");
        QTest::newRow("new tag later") << QByteArray("a_conflict-1-2 (conflicted copy 2026-11-04 120000).txt")
                                       << QByteArray("a_conflict-1-2.txt");
        QTest::newRow("old tag later") << QByteArray("a (conflicted copy 2026-11-04 120000)_conflict-1-2.txt")
                                       << QByteArray("a (conflicted copy 2026-11-04 120000).txt");
        QTest::newRow("no tag") << QByteArray("a.txt") << QByteArray();
        QTest::newRow("case clash not undone") << QByteArray("a (case clash from 2026-11-04 120000).txt")
                                               << QByteArray();
    }
    void conflictBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, baseName);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflictName), baseName);
    }

    // Units step by 1024 and end at TB, so 2000 TB stays in TB. Bytes and KB are whole numbers:
    // 1535 / 1024 is 1.499 and gives 1, 1536 / 1024 is 1.5 and gives 2. From MB on, values below
    // ten may show one decimal, and a zero decimal is dropped.
    void octetsToString_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        const QLocale c = QLocale::c();
        const qint64 tb = 1LL << 40;
        QTest::newRow("zero") << c << qint64(0) << "0 B";
        QTest::newRow("negative") << c << qint64(-5) << "-5 B";
        QTest::newRow("below KB") << c << qint64(1023) << "1023 B";
        QTest::newRow("KB rounded down") << c << qint64(1535) << "1 KB";
        QTest::newRow("KB half away from zero") << c << qint64(1536) << "2 KB";
        QTest::newRow("one MB") << c << qint64(1048576) << "1 MB";
        QTest::newRow("MB with fraction") << c << qint64(1572864) << "1.5 MB";
        // 9.95 MB is 10433331.2 bytes. This row lies just below and rounds to 9.9; the next, one
        // byte more, lies just above and rounds up to 10, shown without a decimal.
        QTest::newRow("just up to 9.95") << c << qint64(10433331) << "9.9 MB";
        QTest::newRow("just above 9.95") << c << qint64(10433332) << "10 MB";
        QTest::newRow("ten MB") << c << qint64(10485760) << "10 MB";
        QTest::newRow("GB") << c << qint64(1LL << 30) << "1 GB";
        QTest::newRow("TB") << c << qint64(tb * 11 / 2) << "5.5 TB";
        QTest::newRow("many TB, C locale") << c << qint64(tb * 2000) << "2000 TB";
        QTest::newRow("many TB, US locale") << QLocale(QLocale::English, QLocale::UnitedStates) << qint64(tb * 2000)
                                            << "2,000 TB";
        QTest::newRow("German decimal comma") << QLocale(QLocale::German, QLocale::Germany) << qint64(1572864)
                                              << "1,5 MB";
    }
    // The function formats with the default locale, which is set for this one call and put back
    // before the comparison, so that a failing row does not pass its locale on to later tests.
    void octetsToString()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);

        QLocale::setDefault(locale);
        const QString result = Utility::octetsToString(bytes);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(result, text);
    }

    // Zeros at the end are dropped only behind a decimal point: 3.00 becomes "3", but 100 with
    // precision 0 keeps its zeros. Rounding comes first, so 1.005 at one decimal is 1.0 and then
    // "1". A unit follows after a space, and an empty unit adds none.
    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text"); // "." stands for the system locale's decimal point

        QTest::newRow("fraction kept") << 2.5 << 2 << "" << "2.5";
        QTest::newRow("zeros and point dropped") << 3.0 << 2 << "" << "3";
        QTest::newRow("precision 0 keeps zeros") << 100.0 << 0 << "" << "100";
        QTest::newRow("rounded to precision") << 1.005 << 1 << "MB" << "1 MB";
        QTest::newRow("with unit") << 0.25 << 3 << "%" << "0.25 %";
    }
    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        // This function follows the system locale, not the default one that initTestCase sets, so
        // the expected text has to take over the machine's decimal point.
        text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), text);
    }

    // The one-unit text rounds: 90 s is 1.5 minutes and gives 2. The two-unit text cuts the first
    // unit and rounds the rest: 119.6 s is 1 minute and 59.6 s, shown as 60 seconds, with no carry
    // into the minutes. A second unit of zero is left out, as for a day and one minute, which has
    // no full hour. The 45 days show a month of 30 days: 1.5 months give 2, or 1 month and 15
    // days.
    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("oneUnit");
        QTest::addColumn<QString>("twoUnits");

        const quint64 day = 86400000;
        QTest::newRow("zero") << quint64(0) << "0 second(s)" << "0 second(s)";
        QTest::newRow("half a second") << quint64(500) << "1 second(s)" << "0 second(s)";
        QTest::newRow("90 s") << quint64(90000) << "2 minute(s)" << "1 minute(s) 30 second(s)";
        QTest::newRow("119.6 s") << quint64(119600) << "2 minute(s)" << "1 minute(s) 60 second(s)";
        QTest::newRow("one hour exactly") << quint64(3600000) << "1 hour(s)" << "1 hour(s)";
        QTest::newRow("90 min") << quint64(5400000) << "2 hour(s)" << "1 hour(s) 30 minute(s)";
        QTest::newRow("one day and a bit") << day + 60000 << "1 day(s)" << "1 day(s)";
        QTest::newRow("400 days") << 400 * day << "1 year(s)" << "1 year(s) 1 month(s)";
        QTest::newRow("45 days") << 45 * day << "2 month(s)" << "1 month(s) 15 day(s)";
    }
    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, oneUnit);
        QFETCH(QString, twoUnits);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), oneUnit);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), twoUnits);
    }

    // Below 5 seconds the text is "now", and from there it is at least one minute. Minutes are
    // rounded, so 3590 s gives "60min", while hours are cut, so 7199 s is still "1h". A time even
    // one second ahead is "in the future".
    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QString>("text");

        // A negative number of seconds gives a time after activityTime, which the "future" row
        // uses.
        const auto ago = [](qint64 seconds) { return activityTime.addSecs(-seconds); };
        QTest::newRow("0 s") << ago(0) << activityTime << "now";
        QTest::newRow("4 s") << ago(4) << activityTime << "now";
        QTest::newRow("5 s") << ago(5) << activityTime << "1min";
        QTest::newRow("29 s") << ago(29) << activityTime << "1min";
        QTest::newRow("30 s") << ago(30) << activityTime << "1min";
        QTest::newRow("90 s") << ago(90) << activityTime << "2min";
        QTest::newRow("3590 s") << ago(3590) << activityTime << "60min";
        QTest::newRow("one hour") << ago(3600) << activityTime << "1h";
        QTest::newRow("almost two hours") << ago(7199) << activityTime << "1h";
        QTest::newRow("future") << ago(-1) << activityTime << "in the future";
        QTest::newRow("three days") << ago(3 * 86400) << activityTime << "3d";
        const QDateTime justAfterMidnight(QDate(2026, 11, 4), QTime(0, 5), Qt::UTC);
        // Days are counted by calendar date, not by 24 hours: ten minutes before 00:05 lies on the
        // previous date, so the text is "1d" and not "10min". The change of date therefore has to
        // be looked at before hours and minutes.
        QTest::newRow("ten minutes ago, previous day") << justAfterMidnight.addSecs(-600) << justAfterMidnight << "1d";
        // Whole days, so that the row does not depend on the time of day.
        QTest::newRow("invalid from means now") << QDateTime::currentDateTimeUtc().addDays(-3) << QDateTime() << "3d";
    }
    void timeAgoInWords()
    {
        QFETCH(QDateTime, dateTime);
        QFETCH(QDateTime, from);
        QFETCH(QString, text);
        QCOMPARE(Utility::timeAgoInWords(dateTime, from), text);
    }

    // Digits are grouped in pairs with a separator between them and none at the end. A digit left
    // over without a partner is dropped.
    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("colons");
        QTest::addColumn<QString>("text");

        QTest::newRow("spaces") << QByteArray("a1b2c3") << false << "a1 b2 c3";
        QTest::newRow("colons") << QByteArray("a1b2c3") << true << "a1:b2:c3";
        QTest::newRow("odd last digit dropped") << QByteArray("a1b") << true << "a1";
        QTest::newRow("empty") << QByteArray() << true << "";
    }
    void formatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, colons);
        QFETCH(QString, text);
        QCOMPARE(Utility::formatFingerprint(hex, colons), text);
    }

    // The application name and the QSysInfo values are put in at run time, so the expected strings
    // are built from the same sources. The word Windows is fixed text in both. The name set here
    // stays set for the tests that follow.
    void userAgents()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Varenta Solvane Kesh"));
        const QString expected = QStringLiteral("Mozilla/5.0 (Windows) morvel/33.0.7stable (build 20261104) "
                                                "(Varenta Solvane Kesh, ")
            + QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion()
            + QStringLiteral(" ClientArchitecture: ") + QSysInfo::buildCpuArchitecture()
            + QStringLiteral(" OsArchitecture: ") + QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
        QCOMPARE(Utility::userAgentString(), expected.toLatin1());
        QCOMPARE(Utility::friendlyUserAgentString(),
                 (QSysInfo::machineHostName() + QStringLiteral(" (Varenta Solvane Kesh Desktop Client - Windows)"))
                     .toUtf8());
    }

    // The result is compared with what Qt reports for the same volume. Other programs may write
    // between the two readings, so a difference below 64 MiB is accepted.
    void freeDiskSpace()
    {
        Test::TemporaryTree tree;
        const qint64 space = Utility::freeDiskSpace(tree.path());
        const qint64 reference = QStorageInfo(tree.path()).bytesAvailable();
        QVERIFY(space > 0);
        QVERIFY2(qAbs(space - reference) < 64 * 1024 * 1024, qPrintable(QString::number(space)));
        // -1 reports a failure, here a folder that does not exist. A caller has to test for it
        // before comparing the result with a size, or it would look like a full disk.
        QCOMPARE(Utility::freeDiskSpace(tree.file("missing/folder")), qint64(-1));
    }

    // Removes what may surround the tag itself: blanks, the weak mark W/, the quotes and a "-gzip"
    // ending, which some web servers add to a compressed reply. The parts are independent of each
    // other, so " W/\"abc\" " and "abc-gzip" both give "abc", and tags that differ in nothing else
    // compare equal.
    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("normalized");

        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("unquoted gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        // The opaque tag, so that it goes back as "abc", never as "W/"abc"".
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("blanks around") << QByteArray(" W/\"abc\" ") << QByteArray("abc");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, normalized);
        QCOMPARE(Utility::normalizeEtag(etag), normalized);
    }

    // Times are whole seconds since the epoch, and the way back from them gives local time.
    // Milliseconds are cut towards zero, not downwards: 1999 ms is 1 s, and -1500 ms is -1 s, not
    // -2.
    void timeConversions()
    {
        const QDateTime dateTime = Utility::qDateTimeFromTime_t(1000000000);
        QCOMPARE(dateTime.toMSecsSinceEpoch(), 1000000000000LL);
        QCOMPARE(dateTime.timeSpec(), Qt::LocalTime);
        QCOMPARE(Utility::qDateTimeToTime_t(dateTime), 1000000000LL);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), 1LL);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -1LL);
    }

    // Too large a size is held at the highest value of the target type instead of wrapping round:
    // 2^32 would wrap to 0, but gives 4294967295. The rows lie on both sides of the two limits,
    // and 2^31 is the first value that fits the unsigned type but not int.
    void convertSizes_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("asInt");
        QTest::addColumn<quint64>("asUint");

        QTest::newRow("small") << quint64(5) << quint64(5) << quint64(5);
        QTest::newRow("int max") << quint64(2147483647) << quint64(2147483647) << quint64(2147483647);
        QTest::newRow("2^31") << quint64(2147483648) << quint64(2147483647) << quint64(2147483648);
        QTest::newRow("uint max") << quint64(4294967295) << quint64(2147483647) << quint64(4294967295);
        QTest::newRow("2^32") << quint64(4294967296) << quint64(2147483647) << quint64(4294967295);
    }
    void convertSizes()
    {
        QFETCH(quint64, size);
        QFETCH(quint64, asInt);
        QFETCH(quint64, asUint);

        // The conversions take the variable by reference and write the limited value back into it
        // as well as returning it. It is therefore loaded from size again before each call;
        // otherwise the later ones would get a number that was already cut to the int range.
        quint64 value = size;
        QCOMPARE(quint64(Utility::convertSizeToInt(value)), asInt);
        QCOMPARE(value, asInt);
        value = size;
        QCOMPARE(quint64(Utility::convertSizeToDWORD(value)), asUint);
        QCOMPARE(value, asUint);
        value = size;
        QCOMPARE(quint64(Utility::convertSizeToUint(value)), asUint);
        QCOMPARE(value, asUint);
    }

    // The highest of 5000 numbers must pass 30000, which a generator with too narrow a range would
    // miss. With an even spread up to 32766 about one draw in twelve lies above it, so a miss by
    // chance is practically impossible.
    void randomNumbersAndFiles()
    {
        int highest = 0;
        for (int i = 0; i < 5000; ++i) {
            const int value = Utility::rand();
            QVERIFY(value >= 0 && value <= 32766);
            highest = qMax(highest, value);
        }
        QVERIFY(highest > 30000);

        Test::TemporaryTree tree;
        QVERIFY(Utility::writeRandomFile(tree.file("random.txt"), 300));
        const QByteArray content = Test::readFile(tree.path(), "random.txt");
        QCOMPARE(content.size(), 300); // text mode adds no CR on this platform
        // Bytes below 128 are plain ASCII, so the file is valid UTF-8 and its size in bytes is its
        // number of characters.
        QVERIFY(std::all_of(content.cbegin(), content.cend(), [](char c) { return uchar(c) < 128; }));
        QVERIFY(Utility::writeRandomFile(tree.file("any-size.txt")));
        // A missing folder is not created: the call reports failure by returning false.
        QVERIFY(!Utility::writeRandomFile(tree.file("missing/folder/file.txt"), 10));
    }

    // The crash has to happen in a child, as it would end this test program too. If the call
    // returned, main would go on to print "after crash" and exit with 0, so both checks would
    // notice it. The expected -1 stands for a child that did not exit normally.
    void crashEndsProcessAbnormally()
    {
        int exitCode = 0;
        const QByteArray output = Test::runSelf({"--child-crash"}, {}, &exitCode);
        QCOMPARE(exitCode, -1);
        QVERIFY(!output.contains("after crash"));
    }

    // Goes through the watch's life in order: unknown laps, a first lap that starts it, a timed
    // lap, stop and reset. An unknown lap is no error: its time is invalid and its duration 0, so
    // a duration of 0 alone does not tell whether the lap exists.
    void stopWatch()
    {
        Utility::StopWatch watch;
        QVERIFY(!watch.timeOfLap("unknown").isValid());
        QCOMPARE(watch.durationOfLap("unknown"), quint64(0));

        // A first lap starts the watch.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        watch.addLapTime("first");
        QVERIFY(watch.startTime() >= before);
        QCOMPARE(watch.startTime().timeSpec(), Qt::UTC);

        QTest::qSleep(20);
        const quint64 second = watch.addLapTime("second");
        // Just a lower bound is checked, since a busy machine can make the sleep much longer but
        // not shorter.
        QVERIFY(second >= 20);
        QCOMPARE(watch.durationOfLap("second"), second);
        // A lap is kept as its distance from the start, not from the lap before, so start plus
        // duration gives its time.
        QCOMPARE(watch.timeOfLap("second"), watch.startTime().addMSecs(second));

        // Stopping returns the whole time since the start and also records it as a lap named
        // "_STOPWATCH_END", which can be read like the others.
        const quint64 total = watch.stop();
        QVERIFY(total >= second);
        QVERIFY(watch.durationOfLap("_STOPWATCH_END") >= second);
        QCOMPARE(watch.durationOfLap("second"), second); // laps survive stop

        // Reset forgets the laps, the end lap among them, and sets the start to the epoch in UTC,
        // not to an invalid time. Code that asks whether the watch was started cannot use isValid
        // for that.
        watch.reset();
        QCOMPARE(watch.startTime(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(watch.durationOfLap("second"), quint64(0));
        QCOMPARE(watch.durationOfLap("_STOPWATCH_END"), quint64(0));
    }
};

// Written out instead of using a QTEST macro, because the child modes must be answered before Qt
// Test sees the arguments; it would reject them as unknown options. They apply only when the
// argument stands alone.
int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--child-case-preserving") == 0) {
        // Changing the variable now must not change the flag.
        const bool atLoad = Utility::fsCasePreserving();
        // Writes the opposite of the flag, so that a function which read the variable again would
        // print two different digits, such as "1 0" instead of "1 1".
        qputenv("TANDREL_TEST_CASE_PRESERVING", atLoad ? "0" : "1");
        // Printed without a line end, because the parent compares the whole output with texts such
        // as "0 0".
        printf("%d %d", atLoad, Utility::fsCasePreserving());
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--child-crash") == 0) {
        // Expected not to return. The lines after it are there to give the parent something to see
        // if it does.
        Utility::crash();
        printf("after crash");
        return 0;
    }
    // Must exist before the tests run and outlive them, as Qt expects one application object for
    // calls such as setApplicationName in userAgents to work with.
    QCoreApplication app(argc, argv);
    TestUtility test;
    // The number of failed tests becomes the exit code, so 0 means that the run passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_utility.moc"
