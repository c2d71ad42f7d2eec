// The user status: the value type and its words, and the OCS connector against the
// test server's user-status endpoints.
#include "ocsuserstatusconnector.h"
#include "theme.h"
#include "userstatus.h"

#include "httptestcredentials.h"
#include "logcapture.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using Status = UserStatus::OnlineStatus;
using Error = UserStatusConnector::Error;

namespace {

QJsonObject userStatusCapabilities(bool enabled, bool emoji = true)
{
    return {{QStringLiteral("user_status"), QJsonObject{{QStringLiteral("enabled"), enabled},
                                                         {QStringLiteral("supports_emoji"), emoji},
                                                         {QStringLiteral("supports_busy"), true}}}};
}

QJsonObject bodyOf(const TestServer::RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A server with alice and an account of hers with the given capabilities; the account's
// own connector has had its answer, so the request log starts empty.
struct StatusFixture
{
    explicit StatusFixture(const QJsonObject &capabilities = userStatusCapabilities(true))
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        started = server.start();
        server.state().mergeCapabilities(capabilities);
        account = Account::create();
        account->setUrl(server.url());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QSignalSpy accountAnswered(account->userStatusConnector().data(), &UserStatusConnector::error);
        account->setCapabilities(server.state().capabilities().toVariantMap());
        QSignalSpy fetched(account->userStatusConnector().data(), &UserStatusConnector::userStatusFetched);
        if (capabilities.value(QStringLiteral("user_status")).toObject().value(QStringLiteral("enabled")).toBool()) {
            fetched.wait(20000);
        }
        server.state().clearRequests();
        connector = std::make_unique<OcsUserStatusConnector>(account);
    }

    QList<TestServer::RecordedRequest> requests() { return server.state().requests(); }

    Test::TemporaryTree tree;
    TestServer::Server server{tree.path()};
    AccountPtr account;
    std::unique_ptr<OcsUserStatusConnector> connector;
    bool started = false;
};

const QString base = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// The next request of method on path is answered with body.
void answerOnce(TestServer::Server &server, const QByteArray &method, const QString &path, const QByteArray &body)
{
    TestServer::FaultRule rule = Test::faultOn(method, path);
    rule.status = 200;
    rule.body = body;
    rule.times = 1;
    server.state().addFault(rule);
}

// Answered jobs delete themselves later; until then their kind counts as running.
void deleteAnsweredJobs()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestUserStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void words_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QUrl>("icon");
        const Theme *theme = Theme::instance();
        QTest::newRow("online") << "online" << Status::Online << "online" << theme->statusOnlineImageSource();
        QTest::newRow("dnd in capitals") << "DND" << Status::DoNotDisturb << "dnd"
                                         << theme->statusDoNotDisturbImageSource();
        QTest::newRow("away") << "away" << Status::Away << "away" << theme->statusAwayImageSource();
        QTest::newRow("busy") << "Busy" << Status::Busy << "busy" << theme->statusBusyImageSource();
        QTest::newRow("offline") << "offline" << Status::Offline << "offline" << theme->statusInvisibleImageSource();
        QTest::newRow("invisible") << "invisible" << Status::Invisible << "invisible"
                                   << theme->statusInvisibleImageSource();
        QTest::newRow("unknown") << "sleeping" << Status::Online << "online" << theme->statusOnlineImageSource();
    }
    void words()
    {
        QFETCH(QString, word);
        QFETCH(Status, status);
        QCOMPARE(UserStatus::onlineStatusFromWord(word), status);
        QTEST(UserStatus::onlineStatusWord(status), "written");
        UserStatus userStatus;
        userStatus.setState(status);
        QTEST(userStatus.stateIcon(), "icon");
    }

    void metaObjectProperties()
    {
        const UserStatus status(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("📅"),
                                Status::Away, true);
        const QMetaObject &meta = UserStatus::staticMetaObject;
        QCOMPARE(meta.property(meta.indexOfProperty("message")).readOnGadget(&status).toString(),
                 QStringLiteral("In a meeting"));
        QCOMPARE(meta.property(meta.indexOfProperty("state")).readOnGadget(&status).value<Status>(), Status::Away);
    }

    void clearAtToEpochSeconds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endOf");
        QTest::addColumn<qint64>("expected"); // -1: now
        const QDate today = QDate::currentDate();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("period") << int(ClearAtKind::Period) << 3600 << QString() << now + 3600;
        QTest::newRow("end of day") << int(ClearAtKind::EndOf) << 0 << "day"
                                    << today.addDays(1).startOfDay().toSecsSinceEpoch();
        QTest::newRow("end of week") << int(ClearAtKind::EndOf) << 0 << "week"
                                     << today.addDays(8 - today.dayOfWeek()).startOfDay().toSecsSinceEpoch();
        QTest::newRow("end of month") << int(ClearAtKind::EndOf) << 0 << "month" << now;
        QTest::newRow("timestamp") << int(ClearAtKind::Timestamp) << 0 << QString() << qint64(1234567);
    }
    void clearAtToEpochSeconds()
    {
        QFETCH(int, kind);
        QFETCH(int, period);
        QFETCH(QString, endOf);
        QFETCH(qint64, expected);
        ClearAt clearAt;
        clearAt.kind = static_cast<ClearAtKind>(kind);
        clearAt.period = period;
        clearAt.endOf = endOf;
        clearAt.timestamp = 1234567;
        Test::LogCapture log;
        QVERIFY(qAbs(OcsUserStatusConnector::clearAtToEpochSeconds(clearAt) - expected) <= 2);
        QCOMPARE(log.hasWarning(QStringLiteral("Can not handle clear at endof day type")),
                 endOf == QLatin1String("month"));
    }

    // The end of the week is the next Monday's midnight, seven days ahead on a Monday.
    void endOfWeekIsNextMonday()
    {
        const QDate sunday(2026, 12, 13);
        QCOMPARE(sunday.addDays(8 - sunday.dayOfWeek()), QDate(2026, 12, 14));
        const QDate monday(2026, 12, 14);
        QCOMPARE(monday.addDays(8 - monday.dayOfWeek()), QDate(2026, 12, 21));
    }

    void withoutTheCapabilityOnlyClearingIsSent()
    {
        StatusFixture fixture(userStatusCapabilities(false));
        QVERIFY(fixture.started);
        QSignalSpy errors(fixture.connector.get(), &UserStatusConnector::error);
        QSignalSpy cleared(fixture.connector.get(), &UserStatusConnector::messageCleared);
        fixture.connector->fetchUserStatus();
        fixture.connector->fetchPredefinedStatuses();
        fixture.connector->setUserStatus(UserStatus());
        QCOMPARE(errors.size(), 3);
        for (const auto &arguments : std::as_const(errors)) {
            QCOMPARE(arguments.first().value<Error>(), Error::UserStatusNotSupported);
        }
        fixture.connector->clearMessage();
        QVERIFY(cleared.wait(20000));
        QCOMPARE(fixture.requests().size(), 1);
        QCOMPARE(fixture.requests().first().method, QByteArray("DELETE"));
        QCOMPARE(fixture.requests().first().path, base + QStringLiteral("/message"));
    }

    void fetchReadsTheServersStatus()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        fixture.server.state().setUserStatus(
            QStringLiteral("alice"),
            {{QStringLiteral("status"), QStringLiteral("dnd")}, {QStringLiteral("message"), QStringLiteral(" Busy day ")},
             {QStringLiteral("icon"), QStringLiteral(" 🔥")}, {QStringLiteral("messageId"), QStringLiteral("x")},
             {QStringLiteral("messageIsPredefined"), true}, {QStringLiteral("clearAt"), 1700000000}});
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy changed(fixture.connector.get(), &UserStatusConnector::serverUserStatusChanged);
        Test::LogCapture log;
        fixture.connector->fetchUserStatus();
        fixture.connector->fetchUserStatus();
        QVERIFY(log.hasMessage(QStringLiteral("Get user status job is already running.")));
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fixture.requests().size(), 1);
        QCOMPARE(fixture.requests().first().path, base);

        const UserStatus status = fixture.connector->userStatus();
        QCOMPARE(status.state(), Status::DoNotDisturb);
        QCOMPARE(status.message(), QStringLiteral("Busy day"));
        QCOMPARE(status.icon(), QStringLiteral("🔥"));
        QCOMPARE(status.id(), QStringLiteral("x"));
        QVERIFY(status.messagePredefined());
        QVERIFY(status.clearAt());
        QCOMPARE(status.clearAt()->kind, ClearAtKind::Timestamp);
        QCOMPARE(status.clearAt()->timestamp, 1700000000ULL);
        QCOMPARE(fetched.first().first().value<UserStatus>().message(), QStringLiteral("Busy day"));
        QCOMPARE(changed.size(), 1);

        deleteAnsweredJobs();
        fixture.connector->fetchUserStatus();
        QVERIFY(fetched.wait(20000));
        QCOMPARE(changed.size(), 1);
    }

    void fetchWithoutDataGivesTheDefault()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        Test::answer(fixture.server, "GET", base, 200, R"({"ocs":{"meta":{"statuscode":200},"data":null}})");
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::userStatusFetched);
        fixture.connector->fetchUserStatus();
        QVERIFY(fetched.wait(20000));
        const UserStatus status = fixture.connector->userStatus();
        QCOMPARE(status.state(), Status::Online);
        QVERIFY(status.message().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
    }

    // Any other answer gives the operation's error and leaves the cached status.
    void failuresGiveTheOperationsError_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Error>("error");
        QTest::newRow("fetch") << "fetch" << QByteArray("GET") << base << Error::CouldNotFetchUserStatus;
        QTest::newRow("predefined") << "predefined" << QByteArray("GET")
                                    << "/ocs/v2.php/apps/user_status/api/v1/predefined_statuses"
                                    << Error::CouldNotFetchPredefinedUserStatuses;
        QTest::newRow("state") << "state" << QByteArray("PUT") << base + "/status" << Error::CouldNotSetUserStatus;
        QTest::newRow("message") << "message" << QByteArray("PUT") << base + "/message/custom"
                                 << Error::CouldNotSetUserStatus;
        QTest::newRow("clear") << "clear" << QByteArray("DELETE") << base + "/message" << Error::CouldNotClearMessage;
    }
    void failuresGiveTheOperationsError()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Error, error);
        StatusFixture fixture;
        QVERIFY(fixture.started);
        Test::answer(fixture.server, method, path, 500, R"({"ocs":{"meta":{"statuscode":500},"data":[]}})");
        QSignalSpy errors(fixture.connector.get(), &UserStatusConnector::error);
        UserStatus wanted;
        wanted.setState(operation == QLatin1String("state") ? Status::Away : Status::Online);
        if (operation == QLatin1String("fetch")) {
            fixture.connector->fetchUserStatus();
        } else if (operation == QLatin1String("predefined")) {
            fixture.connector->fetchPredefinedStatuses();
        } else if (operation == QLatin1String("clear")) {
            fixture.connector->clearMessage();
        } else {
            fixture.connector->setUserStatus(wanted);
        }
        QTRY_VERIFY(std::any_of(errors.cbegin(), errors.cend(),
                                [&](const QList<QVariant> &arguments) { return arguments.first().value<Error>() == error; }));
        QCOMPARE(fixture.connector->userStatus().state(), Status::Online);
    }

    // The state is sent only when it changed, first; the message on every call.
    void setSendsStateThenMessage()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy set(fixture.connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::userStatusFetched);
        UserStatus lunch(QString(), QStringLiteral("Lunch"), QString(), Status::Online, false);
        fixture.connector->setUserStatus(lunch);
        QVERIFY(fetched.wait(20000));
        auto requests = fixture.requests();
        QCOMPARE(requests.size(), 2); // the message, then the fetch that follows it
        QCOMPARE(requests[0].path, base + QStringLiteral("/message/custom"));
        QCOMPARE(bodyOf(requests[0]),
                 (QJsonObject{{QStringLiteral("statusIcon"), QJsonValue()},
                              {QStringLiteral("message"), QStringLiteral("Lunch")},
                              {QStringLiteral("clearAt"), QJsonValue()}}));
        QCOMPARE(fixture.connector->userStatus().message(), QStringLiteral("Lunch"));

        fixture.server.state().clearRequests();
        deleteAnsweredJobs();
        lunch.setState(Status::Away);
        lunch.setIcon(QStringLiteral("🍝"));
        fixture.connector->setUserStatus(lunch);
        QTRY_COMPARE(set.size(), 3);
        QTRY_COMPARE(fetched.size(), 2);
        // The state and the message are sent at once on their own connections: the server may
        // see them in either order, and the fetch after the message before the state.
        requests = fixture.requests();
        QCOMPARE(requests.size(), 3);
        const auto sentTo = [&](const QString &path) {
            const auto it = std::find_if(requests.cbegin(), requests.cend(),
                                         [&](const auto &request) { return request.path == base + path; });
            return it == requests.cend() ? QJsonObject() : bodyOf(*it);
        };
        QCOMPARE(sentTo(QStringLiteral("/status")), (QJsonObject{{QStringLiteral("statusType"), QStringLiteral("away")}}));
        QCOMPARE(sentTo(QStringLiteral("/message/custom")).value(QStringLiteral("statusIcon")).toString(),
                 QStringLiteral("🍝"));
        QCOMPARE(fixture.connector->userStatus().state(), Status::Away);
    }

    void setWhileSettingDoesNothing()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy set(fixture.connector.get(), &UserStatusConnector::userStatusSet);
        const UserStatus lunch(QString(), QStringLiteral("Lunch"), QString(), Status::Online, false);
        fixture.connector->setUserStatus(lunch);
        Test::LogCapture log;
        fixture.connector->setUserStatus(lunch);
        QVERIFY(log.hasMessage(QStringLiteral("Set online status job or set message job are already running.")));
        QVERIFY(set.wait(20000));
        QTest::qWait(50);
        QCOMPARE(set.size(), 1);
        QCOMPARE(Test::requestsOf(fixture.server, "PUT").size(), 1);
    }

    // A predefined message goes by its id with its clear-at; an own message needs emoji support.
    void predefinedAndOwnMessages()
    {
        StatusFixture fixture(userStatusCapabilities(true, false));
        QVERIFY(fixture.started);
        QSignalSpy errors(fixture.connector.get(), &UserStatusConnector::error);
        fixture.connector->setUserStatus(UserStatus(QString(), QStringLiteral("Lunch"), QString(), Status::Online, false));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().value<Error>(), Error::EmojisNotSupported);
        QVERIFY(fixture.requests().isEmpty());

        ClearAt inAnHour;
        inAnHour.period = 3600;
        QSignalSpy set(fixture.connector.get(), &UserStatusConnector::userStatusSet);
        fixture.connector->setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), Status::Online, true, inAnHour));
        QVERIFY(set.wait(20000));
        const auto request = fixture.requests().first();
        QCOMPARE(request.path, base + QStringLiteral("/message/predefined"));
        QCOMPARE(bodyOf(request).value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));
        QVERIFY(qAbs(bodyOf(request).value(QStringLiteral("clearAt")).toInteger()
                     - (QDateTime::currentSecsSinceEpoch() + 3600)) <= 5);
    }

    // A request still under way when the account is dropped ends cleanly, taking the account
    // and its connector with it.
    void requestOutlivesItsAccount()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        auto slowly = Test::faultOn("GET", base);
        slowly.delayMs = 200;
        fixture.server.state().addFault(slowly);
        QPointer<UserStatusConnector> connector = fixture.account->userStatusConnector().data();
        connector->fetchUserStatus();
        fixture.connector.reset();
        fixture.account.reset();
        QVERIFY(connector);
        QTRY_VERIFY_WITH_TIMEOUT(connector.isNull(), 20000);
    }

    // A clear-at after 2038 keeps all its bits, read from the server and sent to it.
    void farFutureClearAtKeepsItsBits()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        const qint64 farFuture = 5000000000; // in 2128
        fixture.server.state().setUserStatus(QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("away")},
                                                                      {QStringLiteral("clearAt"), farFuture}});
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::userStatusFetched);
        fixture.connector->fetchUserStatus();
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fixture.connector->userStatus().clearAt()->timestamp, quint64(farFuture));

        ClearAt at;
        at.kind = ClearAtKind::Timestamp;
        at.timestamp = farFuture;
        QSignalSpy set(fixture.connector.get(), &UserStatusConnector::userStatusSet);
        fixture.connector->setUserStatus(UserStatus(QString(), QStringLiteral("Away"), QString(), Status::Away, false, at));
        QVERIFY(set.wait(20000));
        const auto requests = Test::requestsOf(fixture.server, "PUT");
        QCOMPARE(requests.last().path, base + QStringLiteral("/message/custom"));
        QCOMPARE(bodyOf(requests.last()).value(QStringLiteral("clearAt")).toInteger(), farFuture);
    }

    void predefinedStatuses()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        fixture.connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait(20000));
        auto statuses = fetched.first().first().value<QList<UserStatus>>();
        QCOMPARE(statuses.size(), 3);
        QCOMPARE(statuses[0].id(), QStringLiteral("meeting"));
        QVERIFY(statuses[0].messagePredefined());
        QCOMPARE(statuses[0].clearAt()->period, 3600);
        QVERIFY(!statuses[1].clearAt());
        QCOMPARE(statuses[2].clearAt()->kind, ClearAtKind::EndOf);

        answerOnce(fixture.server, "GET", QStringLiteral("*/predefined_statuses"),
                   R"({"ocs":{"meta":{"statuscode":200},"data":[{"clearAt":{"type":"end-of"}},7,)"
                     R"({"id":"x","clearAt":{"type":"lunar"}}]}})");
        Test::LogCapture log;
        deleteAnsweredJobs();
        fixture.connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait(20000));
        statuses = fetched.last().first().value<QList<UserStatus>>();
        QCOMPARE(statuses.size(), 2);
        QCOMPARE(statuses[0].id(), QStringLiteral("no-id"));
        QCOMPARE(statuses[0].message(), QStringLiteral("No message"));
        QCOMPARE(statuses[0].icon(), QStringLiteral("no-icon"));
        QCOMPARE(statuses[0].clearAt()->endOf, QStringLiteral("day"));
        QCOMPARE(statuses[1].clearAt()->kind, ClearAtKind::Period);
        QCOMPARE(statuses[1].clearAt()->period, 0);
        QVERIFY(log.hasWarning(QStringLiteral("Can not handle clear type value")));

        // Data that is not a list gives neither a list nor an error.
        answerOnce(fixture.server, "GET", QStringLiteral("*/predefined_statuses"),
                   R"({"ocs":{"meta":{"statuscode":200},"data":{}}})");
        QSignalSpy errors(fixture.connector.get(), &UserStatusConnector::error);
        deleteAnsweredJobs();
        fixture.connector->fetchPredefinedStatuses();
        QTRY_COMPARE(fixture.server.state().requests().size(), 3);
        QTest::qWait(50);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(errors.size(), 0);
    }

    void clearingKeepsOnlyTheState()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        fixture.server.state().setUserStatus(
            QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("away")},
                                      {QStringLiteral("message"), QStringLiteral("Out")},
                                      {QStringLiteral("icon"), QStringLiteral("🚲")},
                                      {QStringLiteral("clearAt"), 1700000000}});
        QSignalSpy fetched(fixture.connector.get(), &UserStatusConnector::userStatusFetched);
        fixture.connector->fetchUserStatus();
        QVERIFY(fetched.wait(20000));
        QSignalSpy cleared(fixture.connector.get(), &UserStatusConnector::messageCleared);
        fixture.connector->clearMessage();
        QVERIFY(cleared.wait(20000));
        const UserStatus status = fixture.connector->userStatus();
        QCOMPARE(status.state(), Status::Away);
        QVERIFY(status.message().isEmpty());
        QVERIFY(status.icon().isEmpty());
        QVERIFY(!status.clearAt());
    }

    // A state reply that reports the state already known sets, but changes nothing.
    void sameStateReplyChangesNothing()
    {
        StatusFixture fixture;
        QVERIFY(fixture.started);
        Test::answer(fixture.server, "PUT", base + QStringLiteral("/status"), 200,
                     R"({"ocs":{"meta":{"statuscode":200},"data":{"status":"online"}}})");
        QSignalSpy set(fixture.connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy changed(fixture.connector.get(), &UserStatusConnector::serverUserStatusChanged);
        fixture.connector->setUserStatus(UserStatus(QString(), QString(), QString(), Status::Busy, false));
        QTRY_COMPARE(set.size(), 2);
        QCOMPARE(changed.size(), 0);
    }
};

QTEST_MAIN(TestUserStatus)
#include "tst_ocsuserstatusconnector.moc"
