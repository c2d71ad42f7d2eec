// Client status reporting: the status vocabulary, the per-account database and the
// daily report to the test server's diagnostics endpoint.
#include "account.h"
#include "clientstatusreporting.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "configfile.h"

#include "httptestcredentials.h"
#include "logcapture.h"
#include "rawsqlite.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using namespace TDC;
using Status = ClientStatusReportingStatus;

namespace {

// Unsigned 64-bit like the stored timestamps; sendingInterval_data() converts it where it needs
// signed values.
constexpr quint64 hourMs = 60ULL * 60 * 1000;
// Used both to place the fault rules and to check the path of the report, so a change of the
// sender's endpoint shows up in either place.
const QString diagnostics = QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics");

quint64 nowMs()
{
    return static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
}

// Leaves _count at its default, because the database does the counting. A status out of range gets
// an empty name, and a last occurrence of 0 makes the record invalid.
ClientStatusReportingRecord record(Status status, quint64 lastOccurrence)
{
    ClientStatusReportingRecord result;
    result._status = static_cast<int>(status);
    result._name = clientStatusstatusStringFromNumber(status);
    result._lastOccurrence = lastOccurrence;
    return result;
}

// An account at url whose database file starts out missing.
AccountPtr freshAccount(const QUrl &url, const QString &user = QStringLiteral("alice"))
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    account->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("secret")));
    // Comes after the URL and the user are set: the path is derived from both, and earlier the
    // wrong file would be removed.
    QFile::remove(ClientStatusReportingDatabase::makeDbPath(account.data()));
    return account;
}

// The server, alice's account and her database; the sender is made by the test.
struct SenderFixture
{
    // The account is made after the start, when the server's URL is known. The result of the start
    // is kept in a member because the test function itself has to stop on a failure, so each test
    // checks it first.
    SenderFixture()
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        started = server.start();
        account = freshAccount(server.url());
        database = std::make_shared<ClientStatusReportingDatabase>(account.data());
    }

    // Storing adds one to the count of the status, so times = 3 leaves a count of 3 in one row.
    // All repetitions carry the same last occurrence.
    void store(Status status, int times = 1, quint64 lastOccurrence = 1000)
    {
        for (int i = 0; i < times; ++i) {
            QVERIFY(database->setClientStatusReportingRecord(record(status, lastOccurrence)));
        }
    }

    // A sender that tries every few milliseconds.
    std::unique_ptr<ClientStatusReportingNetwork> startSender()
    {
        auto sender = std::make_unique<ClientStatusReportingNetwork>(account.data(), database);
        // Shortens just the timer between attempts. The limit of one report a day is a separate
        // rule, based on the last-sent time in the database, and stays in force.
        sender->setSendTimerInterval(10);
        return sender;
    }

    QList<TestServer::RecordedRequest> reports() { return Test::requestsOf(server, "PUT"); }

    // Reports are answered 300 ms after they arrived; arrived is set on arrival.
    void delayReports(std::atomic<bool> &arrived)
    {
        TestServer::FaultRule rule = Test::faultOn("PUT", diagnostics);
        // The delay opens a window between the arrival of a report and its answer, in which a test
        // can store more or destroy the sender. The flag is atomic because the hook need not run
        // in the test's thread.
        rule.delayMs = 300;
        rule.hook = [&arrived](const TestServer::HttpRequest &) { arrived = true; };
        server.state().addFault(rule);
    }

    // Declaration order matters: the server is built on the tree's path, so the tree comes first.
    // Destruction goes the other way, with the database and the account leaving before the server,
    // and the server before its directory.
    Test::TemporaryTree tree;
    TestServer::Server server{tree.path()};
    AccountPtr account;
    std::shared_ptr<ClientStatusReportingDatabase> database;
    bool started = false;
};

} // namespace

// Tests of the database use made-up hosts that are not contacted. As the file name depends on user
// and server, each host gives a test its own file, while the tests that really send go through
// SenderFixture.
class TestClientStatusReporting : public QObject
{
    Q_OBJECT

private slots:
    // Has to precede every test, since the databases lie below ConfigFile().configPath() and
    // freshAccount() deletes files there.
    void initTestCase() { Test::isolateUserFolders(); }

    // The numbers are pinned together with the names because both are stored in the database:
    // reordering the statuses would give old rows another meaning. The last two rows lie just
    // outside the range, above and below.
    void statusNamesAndCategories_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("category");
        QTest::newRow("0") << 0 << QByteArray("DownloadError.CONFLICT_CASECLASH") << QByteArray("sync_conflicts");
        QTest::newRow("1") << 1 << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS")
                           << QByteArray("sync_conflicts");
        QTest::newRow("2") << 2 << QByteArray("DownloadError.SERVER_ERROR") << QByteArray("problems");
        QTest::newRow("3") << 3 << QByteArray("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE")
                           << QByteArray("problems");
        QTest::newRow("4") << 4 << QByteArray("E2EeError.General") << QByteArray("e2ee_errors");
        QTest::newRow("5") << 5 << QByteArray("UploadError.SERVER_ERROR") << QByteArray("problems");
        QTest::newRow("6") << 6 << QByteArray("UploadResult.VIRUS_DETECTED") << QByteArray("virus_detected");
        QTest::newRow("count") << 7 << QByteArray() << QByteArray();
        QTest::newRow("negative") << -1 << QByteArray() << QByteArray();
    }
    void statusNamesAndCategories()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        Test::LogCapture log;
        QCOMPARE(clientStatusstatusStringFromNumber(static_cast<Status>(status)), name);
        // QTEST takes the expected value from the row's column of that name, so category needs no
        // QFETCH. An unknown status gives an empty text for both name and category, with a
        // warning.
        QTEST(ClientStatusReportingNetwork::classifyStatus(static_cast<Status>(status)), "category");
        QCOMPARE(log.hasWarning(QStringLiteral("Invalid status:")), name.isEmpty());
    }

    void recordValidity()
    {
        // A record needs a name and a last occurrence other than zero. The default record has
        // neither, and the cases after it take away one at a time.
        QVERIFY(!ClientStatusReportingRecord().isValid());
        QVERIFY(record(Status::DownloadError_ConflictCaseClash, 1).isValid());
        QVERIFY(!record(Status::DownloadError_ConflictCaseClash, 0).isValid());
        auto nameless = record(Status::DownloadError_ConflictCaseClash, 1);
        nameless._name.clear();
        QVERIFY(!nameless.isValid());
    }

    // One file per user and server, named by the first bytes of their MD5.
    void databaseFileNames()
    {
        const AccountPtr alice = freshAccount(QUrl(QStringLiteral("https://one.example")));
        // Six bytes are cut before the conversion to hex, so the file name carries twelve hex
        // digits.
        const QByteArray digest =
            QCryptographicHash::hash("alice@https://one.example", QCryptographicHash::Md5).left(6).toHex();
        QCOMPARE(ClientStatusReportingDatabase::makeDbPath(alice.data()),
                 ConfigFile().configPath() + QStringLiteral(".userdata_") + QString::fromLatin1(digest)
                     + QStringLiteral(".db"));
        const AccountPtr otherServer = freshAccount(QUrl(QStringLiteral("https://two.example")));
        const AccountPtr otherUser = freshAccount(QUrl(QStringLiteral("https://one.example")), QStringLiteral("bob"));
        // A difference in the server or in the user alone must lead to another file; otherwise two
        // accounts would add up their counts.
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(otherServer.data())
                != ClientStatusReportingDatabase::makeDbPath(alice.data()));
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(otherUser.data())
                != ClientStatusReportingDatabase::makeDbPath(alice.data()));
    }

    void newDatabase()
    {
        const AccountPtr account = freshAccount(QUrl(QStringLiteral("https://new.example")));
        const ClientStatusReportingDatabase database(account.data());
        QVERIFY(database.isInitialized());
        QVERIFY(database.getClientStatusReportingRecords().isEmpty());
        // Zero stands for "no report sent so far", which lets the first report go out without
        // waiting a day.
        QCOMPARE(database.getLastSentReportTimestamp(), 0ULL);
        QByteArray names;
        for (int status = 0; status < 7; ++status) {
            names += clientStatusstatusStringFromNumber(static_cast<Status>(status));
        }
        // The hash covers the names in numeric order followed by their number, 7. Renaming,
        // reordering or adding a status changes it, and the stored counts are then dropped when
        // the file is next opened.
        QCOMPARE(database.getStatusNamesHash(),
                 QCryptographicHash::hash(names.append("7"), QCryptographicHash::Md5).toHex());
        // Reads the file over a connection of its own, so the layout is checked without relying on
        // the class under test.
        Test::RawSqlite raw(ClientStatusReportingDatabase::makeDbPath(account.data()));
        QCOMPARE(raw.columns("clientstatusreporting"),
                 QStringLiteral("name VARCHAR(4096), status INTEGER(8), count INTEGER, lastOccurrence INTEGER(8)"));
        QCOMPARE(raw.value("SELECT typeof(value) FROM keyvalue WHERE key = 'statusNamesHash'").toString(),
                 QStringLiteral("blob"));
    }

    // A file written under another set of status names loses its counts, not its
    // last-sent time; one with the same set keeps both.
    void statusNameFingerprint_data()
    {
        QTest::addColumn<QByteArray>("storedHash"); // empty: keep the one the database wrote
        QTest::addColumn<bool>("keepsRecords");
        QTest::newRow("same names") << QByteArray() << true;
        QTest::newRow("other names") << QByteArray("0123456789abcdef0123456789abcdef") << false;
        QTest::newRow("no fingerprint") << QByteArray("-") << false;
    }
    void statusNameFingerprint()
    {
        QFETCH(QByteArray, storedHash);
        QFETCH(bool, keepsRecords);
        const AccountPtr account = freshAccount(QUrl(QStringLiteral("https://prefilled.example")));
        const QString path = ClientStatusReportingDatabase::makeDbPath(account.data());
        // The inner scopes matter: the first database is closed before the file is altered, and
        // the raw connection is closed before the file is opened again, which is when the
        // fingerprints are compared.
        QByteArray currentHash;
        {
            const ClientStatusReportingDatabase database(account.data());
            QVERIFY(database.setClientStatusReportingRecord(record(Status::UploadError_ServerError, 5)));
            database.setLastSentReportTimestamp(1234);
            currentHash = database.getStatusNamesHash();
        }
        {
            Test::RawSqlite raw(path);
            if (storedHash == "-") {
                QVERIFY(raw.exec("DELETE FROM keyvalue WHERE key = 'statusNamesHash'"));
            } else if (!storedHash.isEmpty()) {
                // The value is stored as a blob, and an SQL blob literal wants the hex of its
                // bytes. The hash is itself hex text, so it is encoded once more: the characters
                // "01" become X'3031'.
                QVERIFY(raw.exec("UPDATE keyvalue SET value = X'" + storedHash.toHex()
                                 + "' WHERE key = 'statusNamesHash'"));
            }
        }
        const ClientStatusReportingDatabase reopened(account.data());
        QVERIFY(reopened.isInitialized());
        QCOMPARE(reopened.getClientStatusReportingRecords().size(), keepsRecords ? 1 : 0);
        // The last-sent time survives in all the rows, so a changed set of names does not cause a
        // second report within the day.
        QCOMPARE(reopened.getLastSentReportTimestamp(), 1234ULL);
        // Opening also writes the current fingerprint back, so the next opening finds a match and
        // keeps its records.
        QCOMPARE(reopened.getStatusNamesHash(), currentHash);
    }

    void storingRecords()
    {
        const AccountPtr account = freshAccount(QUrl(QStringLiteral("https://records.example")));
        const ClientStatusReportingDatabase database(account.data());
        const auto invalid = database.setClientStatusReportingRecord(ClientStatusReportingRecord());
        QVERIFY(!invalid);
        QCOMPARE(invalid.error(), QStringLiteral("Invalid parameter"));

        QVERIFY(database.setClientStatusReportingRecord(record(Status::DownloadError_ServerError, 10)));
        auto counted = record(Status::DownloadError_ServerError, 20);
        // The count of the passed record is ignored. Each store adds one, so two calls give 2 and
        // not 6, while the last occurrence is overwritten: 10 becomes 20.
        counted._count = 5;
        QVERIFY(database.setClientStatusReportingRecord(counted));
        const auto records = database.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._name, QByteArray("DownloadError.SERVER_ERROR"));
        QCOMPARE(records.first()._status, 2);
        QCOMPARE(records.first()._count, 2ULL);
        QCOMPARE(records.first()._lastOccurrence, 20ULL);
        Test::RawSqlite raw(ClientStatusReportingDatabase::makeDbPath(account.data()));
        QCOMPARE(raw.value("SELECT typeof(name) FROM clientstatusreporting").toString(), QStringLiteral("blob"));

        QVERIFY(database.deleteClientStatusReportingRecords());
        QVERIFY(database.getClientStatusReportingRecords().isEmpty());
        // Deleting the records leaves the key-value table alone; the fingerprint must stay, or the
        // next opening would take the file for one with other names.
        QVERIFY(!database.getStatusNamesHash().isEmpty());
    }

    // Through the account: only while the server asks for it, only the seven statuses.
    // Columns are added once, with an index when asked for; a failing statement is reported
    // and leaves false.
    void schemaChanges_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("withIndex");
        QTest::addColumn<QByteArray>("before"); // run on the file first
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("warning");
        const QString table = QStringLiteral("clientstatusreporting");
        QTest::newRow("new column") << table << QStringLiteral("extra") << false << QByteArray() << true << QString();
        QTest::newRow("new column with index")
            << table << QStringLiteral("extra") << true << QByteArray() << true << QString();
        // An existing column ends the work early with success, so no index is made although one is
        // asked for. The check of hasIndex below makes its exception for this row.
        QTest::newRow("column present") << table << QStringLiteral("count") << true << QByteArray() << true << QString();
        QTest::newRow("no such table") << QStringLiteral("nosuchtable") << QStringLiteral("extra") << false << QByteArray()
                                       << false << QStringLiteral("Failed to update table nosuchtable structure: add extra column");
        // The column is added first and the index after it. With the index name taken the call
        // returns false, yet the new column remains in the table.
        QTest::newRow("index name taken")
            << table << QStringLiteral("extra") << true
            << QByteArray("CREATE INDEX clientstatusreporting_extra ON clientstatusreporting(name)") << false
            << QStringLiteral("Failed to update table clientstatusreporting structure: create index extra column");
    }
    void schemaChanges()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(bool, withIndex);
        QFETCH(QByteArray, before);
        QFETCH(bool, added);
        QFETCH(QString, warning);
        const AccountPtr account = freshAccount(QUrl(QStringLiteral("https://schema.example")));
        const ClientStatusReportingDatabase database(account.data());
        const QString path = ClientStatusReportingDatabase::makeDbPath(account.data());
        // Runs after the database has been opened, because the statement needs the table to exist.
        if (!before.isEmpty()) {
            Test::RawSqlite raw(path);
            QVERIFY2(raw.exec(before), qPrintable(raw.error()));
        }
        const QList<QByteArray> columns{"name", "status", "count", "lastOccurrence"};
        QCOMPARE(database.getTableColumns(QStringLiteral("clientstatusreporting")), columns);
        QVERIFY(database.getTableColumns(QStringLiteral("nosuchtable")).isEmpty());

        Test::LogCapture log;
        QCOMPARE(database.addColumn(table, column, QStringLiteral("INTEGER"), withIndex), added);
        QCOMPARE(log.hasWarning(warning), !warning.isEmpty());
        QVERIFY(database.getTableColumns(table).contains(column.toLatin1()) || table == QLatin1String("nosuchtable"));
        Test::RawSqlite raw(path);
        // The expected name joins table and column with an underscore, such as
        // clientstatusreporting_extra, the name that the last row occupies in advance. That is why
        // this row finds an index too, although the call failed.
        const QByteArray index = (table + QLatin1Char('_') + column).toLatin1();
        const bool hasIndex =
            raw.value("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" + index + "'").toInt() == 1;
        QCOMPARE(hasIndex, withIndex && column != QLatin1String("count"));
        // Adding it again changes nothing.
        if (added) {
            // A repeated call must report success, so callers can ask for a column at each start
            // without checking for it first.
            QVERIFY(database.addColumn(table, column, QStringLiteral("INTEGER"), withIndex));
            QCOMPARE(database.getTableColumns(table).count(column.toLatin1()), 1);
        }
    }

    void accountReports()
    {
        const AccountPtr account = freshAccount(QUrl(QStringLiteral("https://reports.example")));
        Test::LogCapture log;
        // Reported before the capability is set and expected to leave nothing behind: just one
        // record is found at the end.
        account->reportClientStatus(Status::UploadError_ServerError);
        account->setCapabilities(
            {{QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), true}}}});
        const quint64 before = nowMs();
        for (int i = 0; i < 3; ++i) {
            account->reportClientStatus(Status::DownloadError_ConflictCaseClash);
        }
        // Count is one past the last status and -1 lies below the first. Both are turned away
        // before the database and leave one warning each.
        account->reportClientStatus(Status::Count);
        account->reportClientStatus(static_cast<Status>(-1));
        // A second database object on the same file shows what the account wrote, without access
        // to the account's own object.
        const ClientStatusReportingDatabase database(account.data());
        const auto records = database.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._count, 3ULL);
        QVERIFY(records.first()._lastOccurrence >= before && records.first()._lastOccurrence <= nowMs());
        int invalidWarnings = 0;
        for (const auto &message : log.messages()) {
            // The bool adds 0 or 1, so the loop counts the matching messages, which hasMessage()
            // could not do.
            invalidWarnings += message.text.contains(QStringLiteral("Trying to report invalid status:"));
        }
        QCOMPARE(invalidWarnings, 2);
    }

    void reportSumsUpByCategory()
    {
        SenderFixture fixture;
        QVERIFY(fixture.started);
        // Two statuses of the same category, with 2 and 3 occurrences, must appear as a single sum
        // of 5. The two that follow belong to "problems", where each status keeps an entry of its
        // own.
        fixture.store(Status::DownloadError_ConflictCaseClash, 2, 100);
        fixture.store(Status::DownloadError_ConflictInvalidCharacters, 3, 200);
        fixture.store(Status::DownloadError_ServerError, 1, 300);
        fixture.store(Status::UploadError_ServerError, 4, 400);
        const auto sender = fixture.startSender();
        // The records are removed once the report counts as delivered, so an empty list marks the
        // end of the exchange. One request must have been enough, although the timer goes on
        // ticking.
        QTRY_COMPARE(fixture.database->getClientStatusReportingRecords().size(), 0);
        QCOMPARE(fixture.reports().size(), 1);
        const auto request = fixture.reports().first();
        QCOMPARE(request.path, diagnostics);
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/json"));
        const QJsonObject report = QJsonDocument::fromJson(request.body).object();
        // All four categories are in the report even when nothing was counted; the empty ones hold
        // an empty object. QJsonObject returns its keys sorted, so this list has to be in
        // alphabetical order.
        QCOMPARE(report.keys(), (QStringList{"e2ee_errors", "problems", "sync_conflicts", "virus_detected"}));
        QCOMPARE(report[QStringLiteral("sync_conflicts")][QStringLiteral("count")].toInt(), 5);
        const qint64 oldest = report[QStringLiteral("sync_conflicts")][QStringLiteral("oldest")].toInteger();
        // Either time is accepted, as the test does not fix which of the merged statuses provides
        // the value.
        QVERIFY(oldest == 100 || oldest == 200);
        const QJsonObject problems = report[QStringLiteral("problems")].toObject();
        QCOMPARE(problems.keys(), (QStringList{"DownloadError.SERVER_ERROR", "UploadError.SERVER_ERROR"}));
        QCOMPARE(problems[QStringLiteral("UploadError.SERVER_ERROR")][QStringLiteral("count")].toInt(), 4);
        QCOMPARE(problems[QStringLiteral("UploadError.SERVER_ERROR")][QStringLiteral("oldest")].toInt(), 400);
        QCOMPARE(report[QStringLiteral("e2ee_errors")].toObject(), QJsonObject());
        QCOMPARE(report[QStringLiteral("virus_detected")].toObject(), QJsonObject());
        QVERIFY(nowMs() - fixture.database->getLastSentReportTimestamp() < 60'000);
    }

    // At most one report a day, and none without records.
    void sendingInterval_data()
    {
        QTest::addColumn<qint64>("lastSentAgoMs");
        QTest::addColumn<bool>("withRecords");
        QTest::addColumn<bool>("sent");
        QTest::newRow("23 hours ago") << qint64(23 * hourMs) << true << false;
        // The limit itself is already due. Time passes between the setup and the first tick, so
        // the distance is 24 hours or slightly more.
        QTest::newRow("24 hours ago") << qint64(24 * hourMs) << true << true;
        // Negating the unsigned constant wraps round, and the conversion to qint64 brings it back
        // to -3600000. A time in the future, as after a clock was set back, must not block
        // reports.
        QTest::newRow("in the future") << qint64(-hourMs) << true << true;
        QTest::newRow("no records") << qint64(48 * hourMs) << false << false;
    }
    void sendingInterval()
    {
        QFETCH(qint64, lastSentAgoMs);
        QFETCH(bool, withRecords);
        QFETCH(bool, sent);
        SenderFixture fixture;
        QVERIFY(fixture.started);
        // Works for the negative row as well: subtracting the wrapped value in unsigned arithmetic
        // gives now plus one hour.
        const quint64 lastSent = nowMs() - static_cast<quint64>(lastSentAgoMs);
        fixture.database->setLastSentReportTimestamp(lastSent);
        if (withRecords) {
            fixture.store(Status::E2EeError_GeneralError);
        }
        const auto sender = fixture.startSender();
        if (sent) {
            QTRY_COMPARE(fixture.reports().size(), 1);
        } else {
            // Long enough for several ticks of the 10 ms timer, so the silence comes from the rule
            // and not from a timer that has not fired.
            QTest::qWait(100);
            QCOMPARE(fixture.reports().size(), 0);
            QCOMPARE(fixture.database->getLastSentReportTimestamp(), lastSent);
        }
    }

    // Only an answered 2xx request with an accepted OCS code counts as delivered; a
    // request that got no answer at all keeps the counts.
    void whatCountsAsDelivered_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("ocs 200") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":[]}})") << false
                                 << true;
        // A missing OCS code does not speak against delivery if the HTTP status is fine. A code of
        // 403 inside an HTTP 200 does, so both levels have to be checked.
        QTest::newRow("no code") << 200 << QByteArray("{}") << false << true;
        QTest::newRow("ocs 403") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":403},"data":[]}})") << false
                                 << false;
        QTest::newRow("http 500") << 500 << QByteArray("{}") << false << false;
        QTest::newRow("no answer") << 0 << QByteArray() << true << false;
    }
    void whatCountsAsDelivered()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        QFETCH(bool, delivered);
        SenderFixture fixture;
        QVERIFY(fixture.started);
        TestServer::FaultRule rule = Test::faultOn("PUT", diagnostics);
        rule.status = status;
        rule.body = body;
        if (dropped) {
            // Closes the connection before any byte of the answer, which the client sees as a
            // network failure without an HTTP status.
            rule.dropAfterResponseBytes = 0;
        }
        fixture.server.state().addFault(rule);
        fixture.store(Status::UploadError_VirusDetected);
        const auto sender = fixture.startSender();
        if (delivered) {
            QTRY_COMPARE(fixture.database->getClientStatusReportingRecords().size(), 0);
            QVERIFY(fixture.database->getLastSentReportTimestamp() > 0);
            return;
        }
        // Retried on every tick: after a few answers the counts are still there.
        QTRY_VERIFY(fixture.server.state().requests().size() >= 3);
        // Three requests mean that at least two answers were already dealt with, so a record lost
        // on a failed attempt would show here. The last-sent time stays zero, which is what allows
        // the next tick to try again.
        QCOMPARE(fixture.database->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(fixture.database->getLastSentReportTimestamp(), 0ULL);
    }

    // What was counted while the report travelled stays for the next one.
    void countsDuringTheRequestStay()
    {
        SenderFixture fixture;
        QVERIFY(fixture.started);
        std::atomic<bool> arrived = false;
        fixture.delayReports(arrived);
        fixture.store(Status::DownloadError_ConflictCaseClash, 2, 100);
        fixture.store(Status::UploadError_ServerError, 1, 100);
        const auto sender = fixture.startSender();
        // Once the request has arrived its body is fixed with the counts 2 and 1, so whatever is
        // stored from here on cannot be part of it.
        QTRY_VERIFY(arrived);
        fixture.store(Status::DownloadError_ConflictCaseClash, 1, 500);
        fixture.store(Status::E2EeError_GeneralError, 1, 600);

        // The last-sent time is written after a delivered report, so it shows that the answer was
        // handled. It also keeps the timer from sending the remaining counts at once.
        QTRY_VERIFY(fixture.database->getLastSentReportTimestamp() > 0);
        auto records = fixture.database->getClientStatusReportingRecords();
        std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a._status < b._status; });
        // What was sent is subtracted, not deleted wholesale. The case clash had 2 sent and 1
        // added, so 3 - 2 leaves 1 with the new time 500; the upload error falls from 1 to 0 and
        // disappears; the E2EE error was not in the report and stays.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0]._status, 0);
        QCOMPARE(records[0]._count, 1ULL);
        QCOMPARE(records[0]._lastOccurrence, 500ULL);
        QCOMPARE(records[1]._status, 4);
    }

    // A reply for a sender that is gone goes nowhere.
    void replyAfterTheSenderIsGone()
    {
        SenderFixture fixture;
        QVERIFY(fixture.started);
        std::atomic<bool> arrived = false;
        fixture.delayReports(arrived);
        fixture.store(Status::UploadError_ServerError);
        auto sender = fixture.startSender();
        QTRY_VERIFY(arrived);
        // Destroyed while the delayed answer is still outstanding, so the reply handling must not
        // depend on the sender being alive.
        sender.reset();
        QTRY_VERIFY(fixture.server.state().requests().size() == 1);
        QTest::qWait(50);
        // Neither the counts nor the last-sent time have changed, so another sender on the same
        // database would report them again.
        QCOMPARE(fixture.database->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(fixture.database->getLastSentReportTimestamp(), 0ULL);
    }
};

QTEST_MAIN(TestClientStatusReporting)
#include "tst_clientstatusreporting.moc"
