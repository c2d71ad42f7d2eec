/*
 * Checks how exclude lists are parsed, registered, compiled and matched, mostly with data tables
 * whose rows give an input and the expected classification. Tests that need lists on disk go
 * through setUp(), which rebuilds the sync folder and loads the user's list, and then through
 * traverse(), which visits parent directories so that per-folder lists get loaded. Others build an
 * ExcludedFiles directly and look at its private containers. The temporary tree is shared by the
 * tests, so each one has to write the lists it depends on. Several expectations follow
 * Utility::fsCasePreserving(), which initTestCase() ties to an environment variable.
 */
#include "vorel_exclude.h"

#include "testutils.h"
#include "utility.h"

#include <QDir>
#include <QTest>

using namespace TDC;
using VorelEnums::ItemType;

// Lets the enum be stored in a QVariant, which the data tables need for their columns and QFETCH.
Q_DECLARE_METATYPE(VOREL_EXCLUDE_TYPE)

namespace {
const ItemType File = VorelEnums::ItemTypeFile;
const ItemType Dir = VorelEnums::ItemTypeDirectory;

using Lists = QMap<QString, QByteArray>; // folder-relative directory ("" for the user's list) -> list contents
} // namespace

// Friend of ExcludedFiles: reads its registrations and patterns.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    // Also the key under which _patterns and _listFiles hold the user's entries, so the closing
    // slash matters for lookups as well as for appending relative paths.
    QString _folder; // the sync folder, ending in "/"
    // Lies beside the sync folder, not in it, so wiping the folder in setUp() leaves it alone.
    QString _config; // holds the user's list

    // Writes the lists, registers the user's one (empty when not given, as a sync
    // folder always has one) and reloads. The per-folder lists are only found by
    // traversal, as in a sync run.
    std::unique_ptr<ExcludedFiles> setUp(const Lists &lists)
    {
        // The previous data row may have left per-folder lists behind; a later traversal would
        // load them and change the answers.
        QDir(_folder).removeRecursively();
        QDir().mkpath(_folder);
        auto excludes = std::make_unique<ExcludedFiles>(_folder);
        Test::writeFile(_config, QStringLiteral("sync-exclude.lst"), lists.value(QString()));
        excludes->addExcludeFilePath(_config + QStringLiteral("/sync-exclude.lst"));
        // The entry with the empty key is the user's list, written above. Without the check it
        // would also land in the sync folder's root as a per-folder list.
        for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
            if (!it.key().isEmpty()) {
                Test::writeFile(_folder, it.key() + QStringLiteral("/.sync-exclude.lst"), it.value());
            }
        }
        excludes->reloadExcludeFiles();
        return excludes;
    }

    // Classifies path the way discovery meets it: every parent directory first.
    static VOREL_EXCLUDE_TYPE traverse(ExcludedFiles &excludes, const QString &path, ItemType type)
    {
        // For "sub/y/x" the loop visits "sub" and "sub/y" as directories, then the return line
        // classifies the full path. The parents' answers are dropped, so an excluded parent does
        // not show in the result. An empty path splits into one empty part and skips the loop.
        const QStringList parts = path.split(QLatin1Char('/'));
        for (int i = 1; i < parts.size(); ++i) {
            excludes.traversalPatternMatch(parts.mid(0, i).join(QLatin1Char('/')), Dir);
        }
        return excludes.traversalPatternMatch(path, type);
    }

    // Feeds the contents straight to the parser, without registering the file, and returns what
    // was stored for the sync folder. The default version 33.0.7 is the one that the #!version
    // rows are compared with.
    QStringList patternsOf(const QByteArray &contents, ExcludedFiles::Version version = {33, 0, 7})
    {
        ExcludedFiles excludes(_folder);
        excludes.setClientVersion(version);
        Test::writeFile(_config, QStringLiteral("list.lst"), contents);
        QFile file(_config + QStringLiteral("/list.lst"));
        if (!file.open(QIODevice::ReadOnly)) {
            // A visible marker instead of an empty list, which would pass for a correct result in
            // rows that expect no patterns.
            return {QStringLiteral("<cannot open>")};
        }
        excludes.loadExcludeFilePatterns(_folder, file);
        return excludes._patterns.value(_folder);
    }

private slots:
    // Qt Test runs this once before the other tests, which rely on both paths. When the
    // environment variable is unset its text is empty and differs from "0", so case preserving is
    // then expected.
    void initTestCase()
    {
        QVERIFY(_tree.isValid());
        _folder = _tree.path() + QStringLiteral("/sync/");
        _config = _tree.path() + QStringLiteral("/config");
        QDir().mkpath(_config);
        // The test runs once with each value of the variable (see CMakeLists.txt).
        QCOMPARE(Utility::fsCasePreserving(), qEnvironmentVariable("TANDREL_TEST_CASE_PRESERVING") != QLatin1String("0"));
    }

    void fileFormat_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("patterns");

        QTest::newRow("lines are trimmed, CR LF too") << QByteArray("  foo \r\n\tbar\r\n") << QStringList{"foo", "bar"};
        QTest::newRow("comments and empty lines") << QByteArray("# c\n\n#foo#\nx\n") << QStringList{"x"};
        QTest::newRow("only comments") << QByteArray("# a\n# b\n") << QStringList{};
        QTest::newRow("bare star ignored") << QByteArray("*\n  * \n**\n*/\n") << QStringList{"**", "*/"};
        // The backslash keeps the line from being a comment and is removed, so the stored pattern
        // begins with the hash.
        QTest::newRow("escaped hash") << QByteArray("\\#foo#\n") << QStringList{"#foo#"};
        // The C++ literals double the backslashes: the list holds a backslash and a "t", and the
        // pattern gets a real tab. The last line becomes one pattern of six control characters, so
        // its line feed must not split it; lines are separated before escapes are resolved.
        QTest::newRow("escape table") << QByteArray("a\\tb\n\\\"q\\'\nw\\?\n\\a\\b\\f\\n\\r\\v\n")
                                      << QStringList{"a\tb", "\"q'", "w?", "\a\b\f\n\r\v"};
        // These sequences keep their backslash because convertToRegexpSyntax() still has to tell
        // an escaped star from a wildcard.
        QTest::newRow("other escapes stay") << QByteArray("a\\\\b\n\\*x\nq\\z\nend\\\n")
                                            << QStringList{"a\\\\b", "\\*x", "q\\z", "end\\"};
        QTest::newRow("utf-8") << QByteArray("f\xc3\xbcr*\n") << QStringList{QString::fromUtf8("f\xc3\xbcr*")};

        // A condition that does not hold drops just the next line: 33.0.7 is not below 1.0.0, so
        // "foo" goes and "bar" stays.
        QTest::newRow("version < 1.0.0 drops") << QByteArray("#!version < 1.0.0\nfoo\nbar\n") << QStringList{"bar"};
        QTest::newRow("version >= 1.0.0 keeps") << QByteArray("#!version >= 1.0.0\nfoo\nbar\n")
                                                << QStringList{"foo", "bar"};
        QTest::newRow("version <= own keeps") << QByteArray("#!version <= 33.0.7\nfoo\n") << QStringList{"foo"};
        // The boundary case: with the client's own version, "<" drops the line while "<=" in the
        // row above keeps it.
        QTest::newRow("version < own drops") << QByteArray("#!version < 33.0.7\nfoo\n") << QStringList{};
        QTest::newRow("version == own keeps") << QByteArray("#!version == 33.0.7\nfoo\n") << QStringList{"foo"};
        QTest::newRow("version > older keeps") << QByteArray("#!version > 33.0.6\nfoo\n") << QStringList{"foo"};
        // 33 is greater than 32, which settles the comparison although the minor 0 and patch 7 are
        // below 9 and 99.
        QTest::newRow("minor compared before patch") << QByteArray("#!version > 32.9.99\nfoo\n") << QStringList{"foo"};
        // A directive that is not in the exact form sets no condition. Read as "< 1.0.0" this one
        // would have dropped "foo". The unknown operator and the two-part version below are
        // treated the same way.
        QTest::newRow("two spaces keep") << QByteArray("#!version  < 1.0.0\nfoo\n") << QStringList{"foo"};
        QTest::newRow("unknown operator keeps") << QByteArray("#!version ~ 1.0.0\nfoo\n") << QStringList{"foo"};
        QTest::newRow("two version parts keep") << QByteArray("#!version == 33.0\nfoo\n") << QStringList{"foo"};
        // The dropped line is the next physical line, even a comment: "# c" uses up the directive
        // and "foo" survives.
        QTest::newRow("dropped comment") << QByteArray("#!version < 1.0.0\n# c\nfoo\n") << QStringList{"foo"};
        // The first directive drops the second one, which therefore never gets to drop "foo".
        QTest::newRow("dropped directive has no effect")
            << QByteArray("#!version < 1.0.0\n#!version < 1.0.0\nfoo\n") << QStringList{"foo"};
    }

    void fileFormat()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, patterns);
        QCOMPARE(patternsOf(contents), patterns);
    }

    void clientVersionIsSettable()
    {
        // 0.9.0 is below 1.0.0, so the line that the default version drops is kept here.
        QCOMPARE(patternsOf("#!version < 1.0.0\nfoo\n", {0, 9, 0}), QStringList{"foo"});
    }

    // An empty regular expression matches any text, so a list without patterns must leave no
    // compiled expression behind, or it would exclude everything.
    void emptyListCompilesNothing()
    {
        ExcludedFiles excludes(_folder);
        Test::writeFile(_config, QStringLiteral("empty.lst"), "# nothing\n");
        QFile file(_config + QStringLiteral("/empty.lst"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        excludes.loadExcludeFilePatterns(_folder, file);
        QVERIFY(excludes._nameExprFile.isEmpty());
        QVERIFY(excludes._completeExprDir.isEmpty());
    }

    void registration_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("basePath");
        QTest::newRow("per-folder list") << "/s/sub/.sync-exclude.lst" << "/s/sub/";
        // A file with this name belongs to the sync folder given to the constructor, "/s/", and
        // not to the directory it lies in. The leading dot makes the difference to the per-folder
        // list above.
        QTest::newRow("user list, any case") << "/conf/SYNC-EXCLUDE.LST" << "/s/";
        QTest::newRow("other list under its directory") << "/conf/exclude.lst" << "/conf/";
        // The last slash is skipped when looking for the parent, so "x" counts as the file name
        // and "/conf/" is the base.
        QTest::newRow("trailing slash not counted") << "/conf/x/" << "/conf/";
        QTest::newRow("no slash") << "exclude.lst" << "";
    }

    void registration()
    {
        QFETCH(QString, path);
        QFETCH(QString, basePath);
        ExcludedFiles excludes(QStringLiteral("/s/"));
        excludes.addExcludeFilePath(path);
        // The second registration must change nothing: one base path, holding the path once.
        excludes.addExcludeFilePath(path);
        QCOMPARE(excludes._listFiles.size(), 1);
        QCOMPARE(excludes._listFiles.firstKey(), basePath);
        QCOMPARE(excludes._listFiles.first(), QStringList{path});
    }

    void reloadAndManualPatterns()
    {
        auto excludes = setUp({{QString(), "*.tmp\n"}});
        const QString userList = _config + QStringLiteral("/sync-exclude.lst");
        excludes->addExcludeFilePath(userList); // registered once, read once
        // Trimmed, this is the bare star that list files ignore as well; it is absent from the
        // patterns compared after the reload. Had it been taken, it would match every name.
        excludes->addManualExclude(QStringLiteral(" * "));
        excludes->addManualExclude(QStringLiteral("manual"));
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("manual"), File), VOREL_EXCLUDE_PATTERN);

        // A reload rebuilds the patterns from the files and puts the manual ones after them, so
        // "manual" has to survive it.
        QVERIFY(excludes->reloadExcludeFiles());
        QCOMPARE(excludes->_patterns.value(_folder), (QStringList{"*.tmp", "manual"}));

        // A list that exists but cannot be opened makes the reload fail; the others still apply.
        const QString unreadable = _config + QStringLiteral("/folder.lst");
        // A directory in place of the file exists but cannot be opened for reading as a file.
        // Unlike removed permissions, this also works when the test runs as root.
        QDir().mkpath(unreadable);
        excludes->addExcludeFilePath(unreadable);
        // Has to be set before the reload that prints the message; Qt Test fails the test if the
        // message never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("System exclude list file could not be opened: \"%1\"").arg(unreadable)));
        QVERIFY(!excludes->reloadExcludeFiles());
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("a.tmp"), File), VOREL_EXCLUDE_PATTERN);
        // Without this the next reload would fail again because of the directory, and not show how
        // a missing list is handled.
        QDir().rmdir(unreadable);

        // A list that is gone is dropped silently.
        QVERIFY(QFile::remove(userList));
        QVERIFY(excludes->reloadExcludeFiles());
        // The registration itself is gone, not just the patterns. The list is looked up under
        // _folder because its name ties it to the sync folder.
        QVERIFY(!excludes->_listFiles.value(_folder).contains(userList));
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("a.tmp"), File), VOREL_NOT_EXCLUDED);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("manual"), File), VOREL_EXCLUDE_PATTERN);

        // Takes effect at once, without another reload.
        excludes->clearManualExcludes();
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("manual"), File), VOREL_NOT_EXCLUDED);
    }

    void activePatternsAreUnique()
    {
        ExcludedFiles excludes(_folder);
        excludes.addManualExclude(QStringLiteral("a"));
        // The same pattern under a second base path, which must not show up twice in the result.
        excludes.addManualExclude(QStringLiteral("a"), _folder + QStringLiteral("sub/"));
        excludes.addManualExclude(QStringLiteral("]b/"));
        QStringList active = excludes.activeExcludePatterns();
        // The order of the result is not part of the check. "]" sorts before "a", which gives the
        // order expected below.
        active.sort();
        QCOMPARE(active, (QStringList{"]b/", "a"}));
    }

    // The two result columns are for wildcards that may match "/" and wildcards that stop at it.
    // Just "*" and "?" differ between them; brackets, escapes and plain characters convert alike.
    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("withSlash");
        QTest::addColumn<QString>("withoutSlash");
        QTest::newRow("star") << "*.tmp" << ".*\\.tmp" << "[^/]*\\.tmp";
        QTest::newRow("question mark") << "a?c" << "a.c" << "a[^/]c";
        QTest::newRow("negated bracket") << "[!a-c]x" << "[^a-c]x" << "[^a-c]x";
        // Without a closing bracket there is no character set, so the bracket is escaped and
        // matches itself.
        QTest::newRow("unclosed bracket") << "[abc" << "\\[abc" << "\\[abc";
        QTest::newRow("escaped star") << "\\*x" << "\\*x" << "\\*x";
        // A backslash before an ordinary character is a literal backslash, doubled for the regular
        // expression. Before a star, as in the row above, it escapes the star and stays single.
        QTest::newRow("other escape") << "a\\q" << "a\\\\q" << "a\\\\q";
        // The escaped bracket is a member of the set and must not end it; the second one does.
        QTest::newRow("escaped bracket inside") << "[\\]]" << "[\\]]" << "[\\]]";
        QTest::newRow("trailing backslash") << "a\\" << "a\\\\" << "a\\\\";
        QTest::newRow("regex characters literal") << "a.b+(c)" << "a\\.b\\+\\(c\\)" << "a\\.b\\+\\(c\\)";
    }

    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, withSlash);
        QFETCH(QString, withoutSlash);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, true), withSlash);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, false), withoutSlash);
    }

    // The trigger is a pattern for the last path part alone, derived from a pattern with
    // directories. It depends on whether a star may run across a slash.
    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("triggerWithoutSlash");
        QTest::newRow("suffix") << "a/*.txt" << "*.txt" << "*.txt";
        // If a star may match "/", then "x/ab*cd*" matches "x/abq/cdr", whose last part is "cdr".
        // The trigger "ab*cd*" would miss that name, so it is cut to "*cd*". When stars stop at
        // slashes, the whole last part is usable.
        QTest::newRow("inner star") << "x/ab*cd*" << "*cd*" << "ab*cd*";
        QTest::newRow("prefix") << "x/b*" << "b*" << "b*";
        QTest::newRow("plain") << "x/foo" << "foo" << "foo";
    }

    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, trigger);
        QFETCH(QString, triggerWithoutSlash);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, true), trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, false), triggerWithoutSlash);
    }

    void builtinRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<VOREL_EXCLUDE_TYPE>("expected");

        QTest::newRow("journal") << ".sync_ab12cd34ef56.db" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("journal wal") << ".sync_ab12cd34ef56.db-wal" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("old journal") << "sub/.vorel_journal.db" << VOREL_EXCLUDE_SILENT;
        // The journal prefix may be in another case, as the "._SYNC_x.db" row below shows, but the
        // extension has to be lower case.
        QTest::newRow(".db keeps its case") << ".VOREL_JOURNAL.DB" << VOREL_NOT_EXCLUDED;
        QTest::newRow("log") << ".tandrelsync.log" << VOREL_EXCLUDE_SILENT;
        // Only the form the download creates: "." + name + ".~" + eight hexadecimal digits.
        QTest::newRow("download temporary") << "docs/.report.pdf.~01a2b3c4" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("download temporary, short name") << ".a.~00000000" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("download temporary, highest") << ".a.txt.~ffffffff" << VOREL_EXCLUDE_SILENT;
        // The longest name that counts: 1 + 242 + 2 + 8 = 253 characters. The row with 243 gives
        // 254, which is no longer this form and is not yet too long either.
        QTest::newRow("download temporary, longest")
            << QLatin1Char('.') + QString(242, QLatin1Char('x')) + QStringLiteral(".~0123abcd") << VOREL_EXCLUDE_SILENT;
        // In a regular expression a dot stops at line breaks by default, so a plain ".*" for the
        // name part would miss this one.
        QTest::newRow("download temporary, line break in the name") << ".a\nb.txt.~0123abcd" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("tilde name, four digits") << ".report.pdf.~1a2b" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, one digit") << ".a.~0" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, seven digits") << ".a.txt.~fffffff" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, too long")
            << QLatin1Char('.') + QString(243, QLatin1Char('x')) + QStringLiteral(".~0123abcd") << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, not hidden") << "report.pdf.~01a2b3c4" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, upper-case digits") << ".report.pdf.~01A2B3C4" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, nine digits") << ".report.pdf.~123456789" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde name, no digits") << ".report.pdf.~" << VOREL_NOT_EXCLUDED;
        QTest::newRow("office lock file") << ".~lock.report.odt#" << VOREL_NOT_EXCLUDED;
        // The limit in characters is 254, one less than the limit of 255 for the UTF-8 bytes.
        // ASCII names hit the first one, names with longer encodings the second.
        QTest::newRow("255 characters") << QString(255, QLatin1Char('n')) << VOREL_EXCLUDE_NAME_TOO_LONG;
        QTest::newRow("254 characters") << QString(254, QLatin1Char('n')) << VOREL_NOT_EXCLUDED;
        // A name on disk has at most 255 bytes of UTF-8, however few characters they make.
        const QString cjk = QString::fromUtf8("\xe6\x97\xa5"); // three bytes
        const QString emoji = QString::fromUtf8("\xf0\x9f\x8e\x89"); // two UTF-16 units, four bytes
        const QString decomposed = QString::fromUtf8("e\xcc\x81"); // two units, three bytes
        QTest::newRow("85 CJK characters, 255 bytes") << QStringLiteral("d/") + cjk.repeated(85) << VOREL_NOT_EXCLUDED;
        QTest::newRow("86 CJK characters, 258 bytes") << QStringLiteral("d/") + cjk.repeated(86) << VOREL_EXCLUDE_NAME_TOO_LONG;
        // 63 × 4 + 3 = 255 bytes, in just 129 UTF-16 units. Counting QString units would let 64
        // emoji pass, although they make 256 bytes.
        QTest::newRow("63 emoji and 3 letters, 255 bytes") << emoji.repeated(63) + QStringLiteral("abc") << VOREL_NOT_EXCLUDED;
        QTest::newRow("64 emoji, 256 bytes") << emoji.repeated(64) << VOREL_EXCLUDE_NAME_TOO_LONG;
        // 85 × 3 = 255 bytes. The accents are counted as stored, without composing them first,
        // which would give 170.
        QTest::newRow("85 decomposed accents, 255 bytes") << decomposed.repeated(85) << VOREL_NOT_EXCLUDED;
        QTest::newRow("85 decomposed accents and a letter, 256 bytes")
            << decomposed.repeated(85) + QLatin1Char('x') << VOREL_EXCLUDE_NAME_TOO_LONG;
        // The directory has 300 bytes, but the length is checked for the last part of the path,
        // here "x".
        QTest::newRow("long directory, short name") << cjk.repeated(100) + QStringLiteral("/x") << VOREL_NOT_EXCLUDED;
        QTest::newRow("trailing period") << "a." << VOREL_EXCLUDE_BAD_NAME;
        // The period rule needs something before the period.
        QTest::newRow("only a period") << "." << VOREL_NOT_EXCLUDED;
        // Device names are compared without regard to case and up to the first period, so
        // "nul.tar.gz" is reserved like "nul". "c:" is silent as a drive letter, though a colon
        // elsewhere makes a bad name.
        for (const char *reserved : {"con", "CON.txt", "nul.tar.gz", "COM1", "lpt9", "c:", "$RECYCLE.BIN", "clock$"}) {
            QTest::newRow(reserved) << QString::fromLatin1(reserved) << VOREL_EXCLUDE_SILENT;
        }
        // Just one digit from 1 to 9 makes a port name, and a reserved word at the start of a
        // longer one does not count.
        for (const char *allowed : {"console", "COM10", "COM0", "auxiliary"}) {
            QTest::newRow(allowed) << QString::fromLatin1(allowed) << VOREL_NOT_EXCLUDED;
        }
        // A digit is no drive letter, so the name passes on to the colon rule.
        QTest::newRow("digit and colon") << "1:" << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("colon") << "a:b" << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("bar") << "a|b" << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("tab") << "a\tb" << VOREL_EXCLUDE_BAD_NAME;
        // The search for bad characters covers the whole path, while the length and the name rules
        // look at the last part.
        QTest::newRow("star in a directory") << "d*r/x" << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("desktop.ini") << "x/Desktop.INI" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("conflict copy") << "a (conflicted copy 2026-11-04 120000).txt" << VOREL_EXCLUDE_CONFLICT_COPY;
        QTest::newRow("case clash copy") << "a (case clash from 2026-11-04 120000).txt" << VOREL_EXCLUDE_CASE_CLASH_COPY;

        // The edges of each rule, and names that one rule passes on to a later one.
        QTest::newRow("plain name") << "t3/s41/f7.txt" << VOREL_NOT_EXCLUDED;
        QTest::newRow("non-ASCII name") << QString::fromUtf8("d\xc3\xa9j\xc3\xa0/\xe2\x9c\x93 f\xc3\xbc.txt")
                                        << VOREL_NOT_EXCLUDED;
        // The last ".~" is the one that counts; the earlier one belongs to the name.
        QTest::newRow("download temporary, tilde earlier") << ".a.~zz.~00000002" << VOREL_EXCLUDE_SILENT;
        // The leading dot cannot double as the dot of ".~": at least one character has to stand
        // between them, as in ".a.~00000000".
        QTest::newRow("tilde name, nothing before it") << ".~01a2b3c4" << VOREL_NOT_EXCLUDED;
        QTest::newRow("tilde in the directory only") << "d.~1/.x" << VOREL_NOT_EXCLUDED;
        QTest::newRow("journal, prefix in other case") << "._SYNC_x.db" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("journal name, not hidden") << "sync_ab12.db" << VOREL_NOT_EXCLUDED;
        QTest::newRow("journal name in a directory") << ".sync_ab12.db/x" << VOREL_NOT_EXCLUDED;
        // The log rule ignores case in the extension too and accepts more text after it, unlike
        // the strict ".db" of the journal.
        QTest::newRow("log, other case and suffix") << ".SolvaneKeshSync.LOG.1" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("permissions log") << ".cirranepermissions.log" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("the folder's permission test file") << ".solvanekeshpermissions.log" << VOREL_EXCLUDE_SILENT;
        QTest::newRow("hidden, trailing period") << ".a." << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("hidden, colon") << ".a:b" << VOREL_EXCLUDE_BAD_NAME;
        QTest::newRow("hidden conflict copy") << ".a (conflicted copy 2026-11-04 120000)" << VOREL_EXCLUDE_CONFLICT_COPY;
        QTest::newRow("hidden, 255 characters") << QLatin1Char('.') + QString(254, QLatin1Char('n'))
                                                << VOREL_EXCLUDE_NAME_TOO_LONG;
        // 254 letters and the colon make 255 characters, so both rules apply; the answer shows
        // that the length is checked first.
        QTest::newRow("too long before bad character") << QString(254, QLatin1Char('n')) + QLatin1Char(':')
                                                       << VOREL_EXCLUDE_NAME_TOO_LONG;
        // Cut at the period this would be the reserved "con", but the trailing period is reported
        // first.
        QTest::newRow("trailing period before reserved") << "con." << VOREL_EXCLUDE_BAD_NAME;
        // The Kelvin sign folds to "k" in Unicode, so the comparison has to use Unicode case
        // folding; lowering ASCII letters alone would let the name through.
        QTest::newRow("clock$ with a Kelvin sign") << QString::fromUtf8("cloc\xe2\x84\xaa$") << VOREL_EXCLUDE_SILENT;
        // This name has to match as a whole, and so does the recycle bin below.
        QTest::newRow("clock$ and more") << "clock$x" << VOREL_NOT_EXCLUDED;
        QTest::newRow("clock without $") << "CLOCK" << VOREL_NOT_EXCLUDED;
        QTest::newRow("recycle bin and more") << "$Recycle.Bin2" << VOREL_NOT_EXCLUDED;
        // The row is tagged with the character's code because some of them cannot be printed. 0x01
        // and 0x1f are the ends of the range of control characters.
        for (const char c : {'"', '\\', '*', ':', '<', '>', '?', '|', '\x01', '\x1f'}) {
            QTest::addRow("bad character %#x", c) << QStringLiteral("a%1b").arg(QLatin1Char(c)) << VOREL_EXCLUDE_BAD_NAME;
        }
        // The space, 0x20, comes right after the last refused control character, and 0x7f is
        // accepted although it is a control character too.
        for (const char c : {' ', '\x7f', '!', '#', '~', '$'}) {
            QTest::addRow("good character %#x", c) << QStringLiteral("a%1b").arg(QLatin1Char(c)) << VOREL_NOT_EXCLUDED;
        }
        QTest::newRow("desktop.ini and more") << "desktop.ini2" << VOREL_NOT_EXCLUDED;
        QTest::newRow("desktop.ini as a directory") << "desktop.ini/x" << VOREL_NOT_EXCLUDED;
        QTest::newRow("old-style conflict copy") << "a_conflict-20261104-120000.txt" << VOREL_EXCLUDE_CONFLICT_COPY;
        QTest::newRow("conflict tag in a directory only") << "x (conflicted copy 2026-11-04 120000)/b.txt"
                                                          << VOREL_NOT_EXCLUDED;
        QTest::newRow("case clash tag in a directory only") << "x (case clash from 2026-11-04 120000)/b"
                                                            << VOREL_NOT_EXCLUDED;
        // The name fits two rules, so the result depends on their order; swapping them would
        // report a conflict copy.
        QTest::newRow("both tags: case clash wins")
            << "a (conflicted copy 2026-11-04 120000) (case clash from 2026-11-04 120001).txt"
            << VOREL_EXCLUDE_CASE_CLASH_COPY;
    }

    void builtinRules()
    {
        QFETCH(QString, path);
        QFETCH(VOREL_EXCLUDE_TYPE, expected);

        // Without any pattern the built-in rules alone decide, in both classifications.
        ExcludedFiles excludes(_folder);
        QCOMPARE(excludes.traversalPatternMatch(path, File), expected);
        QCOMPARE(excludes.fullPatternMatch(path, File), expected);

        // Turning this off must free both kinds of copies and leave every other answer as it was.
        // A freed copy still runs through the remaining rules, so the copy names in the table must
        // break none of them.
        excludes.setExcludeConflictFiles(false);
        const bool isCopy = expected == VOREL_EXCLUDE_CONFLICT_COPY || expected == VOREL_EXCLUDE_CASE_CLASH_COPY;
        QCOMPARE(excludes.traversalPatternMatch(path, File), isCopy ? VOREL_NOT_EXCLUDED : expected);
    }

    void traversal_data()
    {
        QTest::addColumn<Lists>("lists");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<VOREL_EXCLUDE_TYPE>("expected");

        const Lists tmp = {{QString(), "*.tmp\n"}};
        QTest::newRow("*.tmp file") << tmp << true << "a/b.tmp" << File << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("*.tmp directory") << tmp << true << "x.tmp" << Dir << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("*.tmp without slash") << tmp << false << "a/b.tmp" << File << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("*.tmp other name") << tmp << true << "a/b.tmpx" << File << VOREL_NOT_EXCLUDED;
        // "**" matches anything, even the empty path, so the sync folder itself has to be exempt
        // or nothing would be synced.
        QTest::newRow("the folder itself") << Lists{{QString(), "**\n"}} << true << "" << Dir << VOREL_NOT_EXCLUDED;
        QTest::newRow("links get built-ins only")
            << tmp << true << "b.tmp" << VorelEnums::ItemTypeSoftLink << VOREL_NOT_EXCLUDED;

        const Lists build = {{QString(), "build/\n"}};
        // The trailing slash limits a pattern to directories, as the file row below confirms.
        QTest::newRow("build/ directory") << build << true << "build" << Dir << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("build/ file") << build << true << "build" << File << VOREL_NOT_EXCLUDED;

        const Lists docs = {{QString(), "docs/tmp\n"}};
        // A slash inside the pattern anchors it to the directory of its list, so it does not match
        // one level further down in "x". Patterns without one match by name at any depth.
        QTest::newRow("path pattern") << docs << true << "docs/tmp" << File << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("path pattern elsewhere") << docs << true << "x/docs/tmp" << File << VOREL_NOT_EXCLUDED;

        // A list applies to its own directory and everything below it, not to the levels above.
        // traverse() visits "sub" first, which is what loads this list.
        const Lists sub = {{QStringLiteral("sub"), "x\n"}};
        QTest::newRow("sub list") << sub << true << "sub/x" << File << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("sub list deeper") << sub << true << "sub/y/x" << File << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("sub list not above") << sub << true << "x" << File << VOREL_NOT_EXCLUDED;

        QTest::newRow("sub path pattern") << Lists{{QStringLiteral("sub"), "a/b\n"}} << true << "sub/a/b" << File
                                          << VOREL_EXCLUDE_PATTERN;
        // The folder's own list does not match "b" by name: every base path is still consulted.
        QTest::newRow("sub path pattern with folder list")
            << Lists{{QString(), "zzz\n"}, {QStringLiteral("sub"), "a/b\n"}} << true << "sub/a/b" << File
            << VOREL_EXCLUDE_PATTERN;
        // The base path becomes part of the regular expression and must be escaped: unescaped,
        // "a[1]" would match the directory "a1" and not this one.
        QTest::newRow("glob characters in the folder name")
            << Lists{{QStringLiteral("a[1]"), "x/y\n"}} << true << "a[1]/x/y" << File << VOREL_EXCLUDE_PATTERN;

        // The leading "]" is a mark and not part of the pattern. It turns the answer into the
        // deletable variant and combines with a trailing slash, as in the next row.
        QTest::newRow("deletable") << Lists{{QString(), "]*.o\n"}} << true << "m.o" << File
                                   << VOREL_EXCLUDE_PATTERN_DELETABLE;
        QTest::newRow("deletable directory only") << Lists{{QString(), "]obj/\n"}} << true << "obj" << Dir
                                                  << VOREL_EXCLUDE_PATTERN_DELETABLE;

        // Lists that hold only one kind of pattern: the other kinds have nothing to match.
        const Lists dirPath = {{QString(), "a/b/\n"}};
        QTest::newRow("directory path pattern") << dirPath << true << "a/b" << Dir << VOREL_EXCLUDE_PATTERN;
        QTest::newRow("directory path pattern, file") << dirPath << true << "a/b" << File << VOREL_NOT_EXCLUDED;
        QTest::newRow("directory path pattern, other name") << dirPath << true << "a/d" << Dir << VOREL_NOT_EXCLUDED;
        QTest::newRow("deletable path pattern") << Lists{{QString(), "]a/c\n"}} << true << "a/c" << File
                                                << VOREL_EXCLUDE_PATTERN_DELETABLE;
        // The list in "sub" has to be consulted for "sub/x/cache" although the folder's own list
        // holds no pattern for directory names.
        QTest::newRow("directory name pattern in a sub list")
            << Lists{{QString(), "a/b\n"}, {QStringLiteral("sub"), "cache/\n"}} << true << "sub/x/cache" << Dir
            << VOREL_EXCLUDE_PATTERN;
    }

    void traversal()
    {
        QFETCH(Lists, lists);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, path);
        QFETCH(ItemType, type);
        QFETCH(VOREL_EXCLUDE_TYPE, expected);

        auto excludes = setUp(lists);
        excludes->setWildcardsMatchSlash(wildcardsMatchSlash);
        QCOMPARE(traverse(*excludes, path, type), expected);
    }

    void isExcluded_data()
    {
        QTest::addColumn<Lists>("lists");
        QTest::addColumn<QString>("path"); // relative; a trailing "/" makes it a directory on disk
        QTest::addColumn<bool>("excludeHidden");
        QTest::addColumn<bool>("expected");

        const Lists docs = {{QString(), "docs/tmp\nbuild/\n*.tmp\n"}};
        QTest::newRow("path pattern") << docs << "docs/tmp" << false << true;
        // Unlike the traversal, which answers for the given path alone, isExcluded() also finds a
        // match in a parent: "docs/tmp" covers what is below it.
        QTest::newRow("below path pattern") << docs << "docs/tmp/a" << false << true;
        QTest::newRow("path pattern elsewhere") << docs << "x/docs/tmp" << false << false;
        // "build/" takes directories only, and as the parent of "x" the name "build" is one.
        QTest::newRow("parent directory name") << docs << "build/x" << false << true;
        QTest::newRow("name pattern") << docs << "a/b.tmp" << false << true;
        QTest::newRow("the folder itself") << docs << "" << false << false;
        QTest::newRow("not excluded") << docs << "a/b.txt" << false << false;

        // A hidden parent is enough when the flag is set; "x" itself is not hidden.
        QTest::newRow("hidden folder") << docs << ".hidden/x" << true << true;
        QTest::newRow("hidden folder, flag off") << docs << ".hidden/x" << false << false;
        // The list's name starts with a dot, yet it has to be synced, so it is exempt from the
        // hidden rule.
        QTest::newRow("per-folder list is visible") << docs << "sub/.sync-exclude.lst" << true << false;
        QTest::newRow("sub path pattern")
            << Lists{{QString(), "zzz\n"}, {QStringLiteral("sub"), "a/b\n"}} << "sub/a/b" << false << true;

        // Lists that hold only one kind of pattern: the other kinds have nothing to match.
        const Lists dirPath = {{QString(), "a/b/\n"}};
        // isExcluded() takes no type argument, so these two rows differ in whether a directory or
        // a file exists at the path.
        QTest::newRow("directory path pattern") << dirPath << "a/b/" << false << true;
        QTest::newRow("directory path pattern, file") << dirPath << "a/b" << false << false;
        // The boolean answer makes no difference between deletable and other patterns: both count
        // as excluded.
        const Lists dirName = {{QString(), "]c/\n"}};
        QTest::newRow("deletable directory name") << dirName << "x/c/" << false << true;
        QTest::newRow("below a deletable directory name") << dirName << "x/c/y" << false << true;
        QTest::newRow("file with a directory name") << dirName << "x/c" << false << false;
    }

    void isExcluded()
    {
        QFETCH(Lists, lists);
        QFETCH(QString, path);
        QFETCH(bool, excludeHidden);
        QFETCH(bool, expected);

        auto excludes = setUp(lists);
        const QString filePath = _folder + path;
        // The entry has to exist before the check. An empty path stands for the sync folder, which
        // setUp() has already made.
        if (path.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(filePath);
        } else if (!path.isEmpty()) {
            Test::writeFile(_folder, path, "x");
        }
        // Called for its side effect of loading the per-folder lists; the answer is ignored. A
        // path such as "a/b/" splits into "a", "b" and an empty part, so "a/b" is still visited as
        // a directory.
        traverse(*excludes, path, File);
        QCOMPARE(excludes->isExcluded(filePath, _folder, excludeHidden), expected);
    }

    void pathOutsideTheFolderIsExcluded()
    {
        ExcludedFiles excludes(_folder);
        QVERIFY(excludes.isExcluded(_tree.path() + QStringLiteral("/other/x"), _folder, false));
        QVERIFY(!excludes.isExcluded(_folder + QStringLiteral("x"), _folder, false));
        // With the prefix in upper case the path is inside the folder only if case is ignored;
        // otherwise it counts as outside and is excluded.
        QCOMPARE(excludes.isExcluded(_folder.toUpper() + QStringLiteral("x"), _folder, false),
                 !Utility::fsCasePreserving());
    }

    // The patterns and the names differ in case. The three checks cover a pattern by name, one
    // with a path and the full match, which have to agree on the case rule.
    void caseInsensitiveWhenCasePreserving()
    {
        auto excludes = setUp({{QString(), "*.TMP\nDocs/Tmp\n"}});
        const auto expected = Utility::fsCasePreserving() ? VOREL_EXCLUDE_PATTERN : VOREL_NOT_EXCLUDED;
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("a.tmp"), File), expected);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("docs/tmp"), File), expected);
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x/a.tmp"), File), expected);
    }

    // A per-folder list is a synced file that anyone sharing the folder can write:
    // it must never switch off the user's patterns below it.
    void perFolderListCannotUnexcludeUserPatterns_data()
    {
        QTest::addColumn<QByteArray>("subList");
        QTest::newRow("list with another pattern") << QByteArray("x\n");
        // The range runs backwards, which makes the regular expression invalid. The failure must
        // stay with this list and not take the user's patterns down.
        QTest::newRow("list that does not compile") << QByteArray("[z-a]\n");
        QTest::newRow("list with a path pattern") << QByteArray("q/r\n");
    }

    void perFolderListCannotUnexcludeUserPatterns()
    {
        QFETCH(QByteArray, subList);
        auto excludes = setUp({{QString(), "*.secret\n"}, {QStringLiteral("sub"), subList}});
        Test::writeFile(_folder, QStringLiteral("sub/a.secret"), "private");

        // Visiting the directory loads its list, which the next line confirms. Without this step
        // the checks after it would pass even if the list in "sub" did harm.
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub"), Dir), VOREL_NOT_EXCLUDED);
        QVERIFY(excludes->_listFiles.contains(QString(_folder + QStringLiteral("sub/"))));
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/a.secret"), File), VOREL_EXCLUDE_PATTERN);
        QVERIFY(excludes->isExcluded(_folder + QStringLiteral("sub/a.secret"), _folder, false));
    }

    void perFolderListIsReloadedOnEachVisit()
    {
        auto excludes = setUp({{QStringLiteral("sub"), "x\n"}});
        QCOMPARE(traverse(*excludes, QStringLiteral("sub/y"), File), VOREL_NOT_EXCLUDED);
        // Replaces the list after "sub" has been visited once, so the next traversal has to read
        // the file again and not reuse the compiled patterns.
        Test::writeFile(_folder, QStringLiteral("sub/.sync-exclude.lst"), "y\n");
        QCOMPARE(traverse(*excludes, QStringLiteral("sub/y"), File), VOREL_EXCLUDE_PATTERN);
        // The new contents replace the old ones: had they been added to them, "x" would still be
        // excluded.
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/x"), File), VOREL_NOT_EXCLUDED);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "tst_excludedfiles.moc"
