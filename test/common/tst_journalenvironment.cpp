// The SQLite settings that the environment may give the journal. They are read
// once per process, so CMake runs this test once per set of values and hands
// over the expected outcome in TDC_EXPECT_* variables (defaults: the settings of
// a journal on an ordinary file system without any variable).

#include "logcapture.h"
#include "rawsqlite.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;

namespace {
QString expected(const char *name, const char *fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString::fromLatin1(fallback);
}
} // namespace

class TestJournalEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void settingsFromTheEnvironment()
    {
        const QString journalMode = expected("TDC_EXPECT_JOURNAL_MODE", "wal");
        const QString synchronous = expected("TDC_EXPECT_SYNCHRONOUS", "NORMAL");
        const QString lockingMode = expected("TDC_EXPECT_LOCKING_MODE", "exclusive");
        const QString tempStore = expected("TDC_EXPECT_TEMP_STORE", "");
        const bool warned = expected("TDC_EXPECT_WARNING", "0") == QLatin1String("1");

        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000001.db"));
        Test::LogCapture log;
        SyncJournalDb journal(dbPath);
        SyncJournalFileRecord rec;
        rec._path = "a";
        rec._modtime = 1;
        QVERIFY(journal.setFileRecord(rec));

        QVERIFY(log.hasMessage(QStringLiteral("sqlite3 journal_mode= \"%1\"").arg(journalMode)));
        QVERIFY(log.hasMessage(QStringLiteral("sqlite3 synchronous= \"%1\"").arg(synchronous)));
        QVERIFY(log.hasMessage(QStringLiteral("sqlite3 locking_mode= \"%1\"").arg(lockingMode)));
        if (tempStore.isEmpty()) {
            QVERIFY(!log.hasMessage(QStringLiteral("temp_store")));
        } else {
            QVERIFY(log.hasMessage(QStringLiteral("sqlite3 with temp_store = \"%1\"").arg(tempStore)));
        }
        QCOMPARE(log.hasMessage(QStringLiteral("Ignoring the value")), warned);

        // In the exclusive mode nobody else reads the journal while it is open.
        Test::RawSqlite raw(dbPath);
        const QVariant count = raw.value("SELECT COUNT(*) FROM metadata");
        QCOMPARE(count.isValid(), lockingMode == QLatin1String("normal"));

        journal.close();
        QCOMPARE(raw.value("SELECT path FROM metadata").toString(), QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TestJournalEnvironment)
#include "tst_journalenvironment.moc"
