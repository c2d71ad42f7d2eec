#include "syncoptions.h"

#include "utility.h"

#include <QTest>

using namespace TDC;

// The case-preservation flag is fixed when the library loads, so this test runs
// once per setting, each time with its own environment (see CMakeLists.txt).
class TestSyncOptionsPattern : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qInfo() << "file system treated as case-preserving:" << Utility::fsCasePreserving(); }

    void testFilePatternForm()
    {
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QCOMPARE(options.fileRegex().pattern(), QStringLiteral("(^|/|\\\\)a\\.txt$"));
        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption),
            Utility::fsCasePreserving());
    }

    void testMatching_data()
    {
        QTest::addColumn<bool>("isFilePattern");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matchesCaseSensitive");
        QTest::addColumn<bool>("matchesCaseInsensitive");

        const QString name = QStringLiteral("a\\.txt");
        QTest::newRow("name") << true << name << "a.txt" << true << true;
        QTest::newRow("name in a folder") << true << name << "dir/a.txt" << true << true;
        QTest::newRow("name after a backslash") << true << name << "dir\\a.txt" << true << true;
        QTest::newRow("longer name") << true << name << "dir/ba.txt" << false << false;
        QTest::newRow("folder of that name") << true << name << "a.txt/b" << false << false;
        QTest::newRow("other case") << true << name << "A.TXT" << false << true;
        QTest::newRow("other case in a folder") << true << name << "Dir/A.txt" << false << true;
        QTest::newRow("path") << false << QStringLiteral("^dir/") << "dir/x" << true << true;
        QTest::newRow("path other case") << false << QStringLiteral("^dir/") << "DIR/x" << false << true;
        QTest::newRow("path elsewhere") << false << QStringLiteral("^dir/") << "x/dir/y" << false << false;
    }

    void testMatching()
    {
        QFETCH(bool, isFilePattern);
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(bool, matchesCaseSensitive);
        QFETCH(bool, matchesCaseInsensitive);

        SyncOptions options;
        if (isFilePattern) {
            options.setFilePattern(pattern);
        } else {
            options.setPathPattern(pattern);
        }
        QCOMPARE(options.fileRegex().match(path).hasMatch(),
            Utility::fsCasePreserving() ? matchesCaseInsensitive : matchesCaseSensitive);
    }
};

QTEST_GUILESS_MAIN(TestSyncOptionsPattern)
#include "tst_syncoptionspattern.moc"
