/*
 * Runs a UserInfo against a local test server and checks what it takes from the user record, when
 * it asks for it and when it stays silent. Each test gets a new account and server from init(),
 * with credentials that count prompts instead of opening them. Most tests prepare a reply or a
 * time stamp, attach their spies and only then call setActive(true), because activation is what
 * starts a fetch or the refresh timer. The results are read from the signals, the account and the
 * requests the server recorded.
 */
#include "account.h"
#include "fakenetwork.h"
#include "accountserverfixture.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "testserveraccount.h"
#include "userinfo.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// Test credentials that count the prompts they were asked to open.
class CountingCredentials : public Test::TestCredentials
{
public:
    CountingCredentials()
        : TestCredentials([] { return new Test::MarkingAccessManager; }, QStringLiteral("alice"))
    {
    }
    // Opens nothing, so a test can tell from the count that the user would have been asked to log
    // in.
    void askFromUser() override { ++asked; }
    int asked = 0;
};

// Joins the bytes as they are, so data has to be a complete JSON value; the closing braces end the
// "ocs" object and the document.
QByteArray userRecord(const QByteArray &data)
{
    return R"({"ocs":{"meta":{"status":"ok","statuscode":100,"message":"OK"},"data":)" + data + "}}";
}

void answerUser(TestServer::Server &server, const QByteArray &data)
{
    Test::answer(server, "GET", "/ocs/v1.php/cloud/user", 200, userRecord(data), { { "Content-Type", "application/json" } });
}
} // namespace

// The user record of an account: who the server authenticated, the quota it reports and the
// refresh schedule.
class TestUserInfo : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    Test::AccountServerFixture *_fixture = nullptr;
    // Handed to the account in init() and never deleted here, so it is used only while the fixture
    // of the current test exists.
    CountingCredentials *_credentials = nullptr;

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void init()
    {
        _fixture = new Test::AccountServerFixture;
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        _credentials = new CountingCredentials;
        _fixture->account->setCredentials(_credentials);
    }

    void cleanup() { delete std::exchange(_fixture, nullptr); }

    void testUserCheck_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<bool>("reported");
        QTest::newRow("same user") << QByteArray(R"({"id":"alice","display-name":"Alice"})") << "alice" << true;
        // An id that differs only in letter case is the same user, and the server's spelling
        // replaces "alice" as the DAV user.
        QTest::newRow("letter case adopted") << QByteArray(R"({"id":"Alice","display-name":"Alice"})") << "Alice" << true;
        // A different id is refused: the DAV user stays "alice", nothing is reported and the
        // credentials are asked once.
        QTest::newRow("other user") << QByteArray(R"({"id":"mallory","display-name":"M"})") << "alice" << false;
    }

    void testUserCheck()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, davUser);
        QFETCH(bool, reported);
        answerUser(_fixture->server, data);
        const auto state = _fixture->quietState();
        // The first flag allows fetching although the account state is not connected; the second
        // leaves out the avatar.
        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);

        if (reported) {
            QVERIFY(fetched.wait(10000));
            QCOMPARE(_fixture->account->davDisplayName(), QStringLiteral("Alice"));
        } else {
            QTRY_COMPARE(_credentials->asked, 1);
            // Gives signals that must not come some time to show up before they are counted.
            QTest::qWait(100);
            QCOMPARE(fetched.count(), 0);
            QCOMPARE(quota.count(), 0);
            QVERIFY(!info.refreshTimer().isActive());
        }
        QCOMPARE(_fixture->account->davUser(), davUser);
    }

    // Fractions dropped, total first; a failed request still completes with its empty answer.
    // The same numbers again are not reported again.
    void testQuotaReports_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        // 10.7 becomes 10 and 1.9 becomes 1. Rounding would give 11 and 2, so the row tells the
        // two apart.
        QTest::newRow("fractions dropped") << 200 << userRecord(R"({"id":"alice","quota":{"used":1.9,"quota":10.7}})")
                                           << qint64(10) << qint64(1);
        QTest::newRow("failed request") << 500 << QByteArray("broken") << qint64(0) << qint64(0);
    }

    void testQuotaReports()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        Test::answer(_fixture->server, "GET", "/ocs/v1.php/cloud/user", status, body,
                     { { "Content-Type", "application/json" } });
        const auto state = _fixture->quietState();
        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        // The failed request also reports once, with zero for both numbers.
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first().at(0).toLongLong(), total);
        QCOMPARE(quota.first().at(1).toLongLong(), used);
        QCOMPARE(info.refreshTimer().interval(), UserInfo::refreshIntervalMs);
        QCOMPARE(_fixture->account->davUser(), QStringLiteral("alice"));

        // A second fetch brings the same numbers: it completes, which fetched shows, but
        // quotaUpdated stays at one emission.
        info.slotFetchInfo();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(quota.count(), 1);
    }

    // The avatar is fetched after the record when asked for, and handed to the account.
    void testAvatarFetchedWhenWanted()
    {
        const auto state = _fixture->quietState();
        UserInfo info(state.data(), true, true);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        QVERIFY(Test::requestPaths(_fixture->server, "GET").filter(QStringLiteral("avatar")).size() == 1);
    }

    void testScheduleOnActivation()
    {
        const auto state = _fixture->quietState();
        UserInfo info(state.data(), true, false);
        info.setLastInfoReceived(QDateTime::currentDateTime().addSecs(-10));
        // Drops what was recorded while the account was set up, so that a request found below can
        // only come from the activation.
        _fixture->server.state().clearRequests();
        info.setActive(true);
        QVERIFY(info.refreshTimer().isActive());
        // The last answer is 10 seconds old and 20 of the 30 seconds between refreshes remain, so
        // activation starts the timer for the rest instead of fetching. The tolerance covers the
        // time the test itself takes.
        QVERIFY(qAbs(info.refreshTimer().remainingTime() - 20000) < 1000);
        QTest::qWait(100);
        QVERIFY(_fixture->server.state().requests().isEmpty());
    }

    // Without the allow-disconnected flag nothing is fetched while the account is not connected.
    void testDisconnectedAccountNotFetched()
    {
        const auto state = _fixture->quietState();
        UserInfo info(state.data(), false, false);
        _fixture->server.state().clearRequests();
        info.setActive(true);
        QTest::qWait(200);
        QVERIFY(_fixture->server.state().requests().isEmpty());
        // No timer is started either, so no later fetch is pending.
        QVERIFY(!info.refreshTimer().isActive());
    }
};

// The application object is created first and, as a local, destroyed last, so it exists for the
// whole life of the test object. The exit code is the result of qExec(), which is zero only when
// no test failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestUserInfo test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_userinfo.moc"
