// The model behind the user-status page, bound through the account list to the real
// user-status connector of an account on the test server.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "theme.h"
#include "userstatusfixture.h"
#include "userstatusselectormodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace TDC;
using Status = UserStatus::OnlineStatus;
using Stage = UserStatusSelectorModel::ClearStageType;
using Test::StatusCapabilities;

namespace {

// Serves two purposes: the request paths are built on it, and statusRequests() uses it to pick
// user-status traffic out of everything the server recorded. It has to stay above ownStatus,
// because objects at namespace scope in one file are initialised from top to bottom and ownStatus
// copies its text.
const QString statusApi = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
const QString ownStatus = statusApi + QStringLiteral("/user_status");

// The clock stands still at a time the test chooses.
class FixedClock : public DateTimeProvider
{
public:
    // Takes the one moment that both overrides answer from, so the date can never disagree with
    // the time.
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// Given in UTC so that the seconds since the epoch, and every offset counted from them, are the
// same in any time zone the tests run in.
const auto clockTime = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);


// A clear-at lying the given seconds after clockTime, or before it when negative. The sum is made
// in signed arithmetic and cast afterwards, so -1 gives the second before noon and not a huge
// unsigned number.
ClearAt timestampIn(qint64 seconds)
{
    return {ClearAtKind::Timestamp, static_cast<quint64>(clockTime.toSecsSinceEpoch() + seconds), 0, {}};
}

// Leaves everything but the clear-at blank, so the text a test gets back can come from the
// clear-at alone. An empty Optional stands for a status that is not cleared.
UserStatus statusClearingAt(const Optional<ClearAt> &clearAt)
{
    return UserStatus(QString(), QString(), QString(), Status::Online, false, clearAt);
}

QJsonObject bodyOf(const TestServer::RecordedRequest &request)
{
    // A body that is not a JSON object gives an empty object, so a missing field reads as an empty
    // string or 0 and fails the comparison in the test instead of crashing it.
    return QJsonDocument::fromJson(request.body).object();
}

// The paths of the user-status requests of method, in order.
QStringList statusRequests(TestServer::Server &server, const QByteArray &method)
{
    // The filter matches the text anywhere in a path and keeps the order. It drops the account's
    // other requests, which lets tests compare whole lists or expect an empty one.
    return Test::requestPaths(server, method).filter(statusApi);
}

} // namespace

// Tests of texts and defaults use a model on its own. The others call listAccount() first, which
// gives them a fresh server with an account in row 0, then bind a model to that row and compare
// its signals and values with the requests the server recorded. What they share is the server and
// the account manager, both taken down in cleanup().
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    // Null until listAccount() ran and again after cleanup(), so server() and addFault() may be
    // used only in tests that listed an account.
    std::unique_ptr<Test::AccountServerFixture> _server;

    // Starts a new server for the calling test. The result must be checked with QVERIFY, since
    // everything after it relies on the account being in row 0. Server state a fetch should see
    // has to be set after this call and before the model is bound.
    bool listAccount(const StatusCapabilities &capabilities = {})
    {
        _server = std::make_unique<Test::AccountServerFixture>();
        return Test::listUserStatusAccount(*_server, capabilities);
    }

    TestServer::Server &server() { return _server->server; }

    // Makes matching requests fail with status 500. It must come after listAccount(), which
    // creates the server, and before the call whose request is to fail. With times set to 1 only
    // the first request fails, so a later one of the same kind succeeds.
    void addFault(const QByteArray &method, const QString &path, int times = -1)
    {
        auto rule = Test::faultOn(method, path);
        rule.status = 500;
        rule.times = times;
        server().state().addFault(rule);
    }

    // A model with the fixed clock, bound to row 0, once both fetches were answered and their
    // requests are done with (a request still around would refuse the next fetch of its kind).
    std::unique_ptr<UserStatusSelectorModel> boundModel()
    {
        auto model = std::make_unique<UserStatusSelectorModel>(std::make_unique<FixedClock>(clockTime));
        // The spies are attached before the model is bound, so that no signal sent during
        // setUserIndex() is missed.
        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        QSignalSpy status(model.get(), &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy errors(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        model->setUserIndex(0);
        // An error counts as the answer to the status fetch, which lets testErrorStaysUntilSent()
        // use this helper with a fetch that fails. The predefined statuses must have arrived in
        // any case. On a time-out the model is still returned after the warning, and the caller's
        // own checks then fail.
        if (!QTest::qWaitFor([&] { return !predefined.isEmpty() && (!status.isEmpty() || !errors.isEmpty()); }, 20000)) {
            qWarning() << "The model was not answered";
        }
        // With no receiver named, this carries out the pending deleteLater() of every object in
        // this thread, not just those of the model.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return model;
    }

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    // Runs after every test and every data row, also when a check failed and left the test early,
    // so tear-down belongs here and not at the end of a test. The accounts are shut down and their
    // pending events handled while the server still exists; only then does the server go.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QCoreApplication::processEvents();
        _server.reset();
    }

    // No account or server is needed: these are the values the page shows before a row is bound.
    // The index -1 stands for no row, which is why setUserIndex() can refuse negative rows.
    void testNewModel()
    {
        UserStatusSelectorModel model;
        QCOMPARE(model.userIndex(), -1);
        QCOMPARE(model.onlineStatus(), Status::Online);
        QCOMPARE(model.userStatusMessage(), QString());
        QCOMPARE(model.userStatusEmoji(), QString());
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
        QVERIFY(!model.busyStatusSupported());
        QCOMPARE(model.errorMessage(), QString());
        QVERIFY(model.predefinedStatuses().isEmpty());
        QCOMPARE(model.onlineIcon(), Theme::instance()->statusOnlineImageSource());
        QCOMPARE(model.awayIcon(), Theme::instance()->statusAwayImageSource());
        QCOMPARE(model.dndIcon(), Theme::instance()->statusDoNotDisturbImageSource());
        QCOMPARE(model.busyIcon(), Theme::instance()->statusBusyImageSource());
        QCOMPARE(model.invisibleIcon(), Theme::instance()->statusInvisibleImageSource());

        QStringList texts;
        QList<Stage> stages;
        // Texts and stages are gathered in one pass and compared as two lists, so an entry whose
        // text and stage do not belong together shows up as well as one in the wrong place.
        for (const auto &entry : model.clearStageTypes()) {
            texts << entry.toMap().value(QStringLiteral("display")).toString();
            stages << entry.toMap().value(QStringLiteral("clearStageType")).value<Stage>();
        }
        // The entries to choose from have fixed wording such as "30 minutes". The display string
        // of a chosen stage goes through the counted texts instead and reads "30 minute(s)" when
        // no translation is loaded, so the two must not be compared with each other.
        QCOMPARE(texts, (QStringList{QStringLiteral("Don't clear"), QStringLiteral("30 minutes"), QStringLiteral("1 hour"),
                                     QStringLiteral("4 hours"), QStringLiteral("Today"), QStringLiteral("This week")}));
        QCOMPARE(stages, (QList<Stage>{Stage::DontClear, Stage::HalfHour, Stage::OneHour, Stage::FourHour, Stage::Today,
                                       Stage::Week}));
    }

    // A stage changes only the clear-at and reports only that.
    void testClearStages_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<QString>("text");
        // Counted texts are expected through the model's own tr(), with the same source text and
        // number, so these rows do not depend on how the plural is written.
        QTest::newRow("half hour") << Stage::HalfHour << UserStatusSelectorModel::tr("%n minute(s)", "", 30);
        QTest::newRow("one hour") << Stage::OneHour << UserStatusSelectorModel::tr("%n hour(s)", "", 1);
        QTest::newRow("four hours") << Stage::FourHour << UserStatusSelectorModel::tr("%n hour(s)", "", 4);
        QTest::newRow("today") << Stage::Today << QStringLiteral("Today");
        QTest::newRow("week") << Stage::Week << QStringLiteral("This week");
        QTest::newRow("don't clear") << Stage::DontClear << QStringLiteral("Don't clear");
    }

    void testClearStages()
    {
        QFETCH(Stage, stage);
        QFETCH(QString, text);
        UserStatusSelectorModel model;
        // Starts from a different stage, so that the call under test is a real change. A new model
        // already stands at "Don't clear", so the last row starts from Week. The spies come after
        // this line and do not count the preparation.
        model.setClearAt(stage == Stage::DontClear ? Stage::Week : Stage::DontClear);
        QSignalSpy clearAtChanged(&model, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        QSignalSpy statusChanged(&model, &UserStatusSelectorModel::userStatusChanged);
        model.setClearAt(stage);
        QCOMPARE(model.clearAtDisplayString(), text);
        QCOMPARE(clearAtChanged.count(), 1);
        QCOMPARE(statusChanged.count(), 0);
    }

    // The unit is chosen from the seconds first and the number is then rounded up. So 61 s is 2
    // minutes, 3599 s stays in minutes as 60 and does not become 1 hour, and 90000 s, a little
    // over one day, is 2 days.
    void testDurationText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        const auto less = QStringLiteral("Less than a minute");
        const auto minutes = [](int n) { return UserStatusSelectorModel::tr("%n minute(s)", "", n); };
        const auto hours = [](int n) { return UserStatusSelectorModel::tr("%n hour(s)", "", n); };
        const auto days = [](int n) { return UserStatusSelectorModel::tr("%n day(s)", "", n); };
        // Zero and negative values share the text for under a minute, so a time that has just
        // passed never shows a negative number.
        QTest::newRow("negative") << -5 << less;
        QTest::newRow("zero") << 0 << less;
        QTest::newRow("59 s") << 59 << less;
        QTest::newRow("60 s") << 60 << minutes(1);
        QTest::newRow("61 s") << 61 << minutes(2);
        QTest::newRow("3599 s") << 3599 << minutes(60);
        QTest::newRow("3600 s") << 3600 << hours(1);
        QTest::newRow("86399 s") << 86399 << hours(24);
        QTest::newRow("86400 s") << 86400 << days(1);
        QTest::newRow("90000 s") << 90000 << days(2);
        // 2147483647 s divided by 86400 is about 24855.1, rounded up to 24856 days. Rounding up by
        // adding to the seconds first would overflow an int here.
        QTest::newRow("largest") << std::numeric_limits<int>::max() << days(24856);
    }

    void testDurationText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(UserStatusSelectorModel::durationText(seconds), text);
        // Shows that tr() really fills in the number. Were it to return the bare source text, the
        // expected and actual texts above could agree without any number being checked.
        QCOMPARE(UserStatusSelectorModel::tr("%n minute(s)", "", 2), QStringLiteral("2 minute(s)"));
    }

    // Any status's clear-at in words; timestamps count from the model's clock, far-future
    // ones without wrapping round.
    void testClearAtReadable_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QString>("text");
        // Only the word matters for this kind, so the timestamp and the period stay 0.
        const auto endOf = [](const char *word) { return ClearAt{ClearAtKind::EndOf, 0, 0, QString::fromLatin1(word)}; };
        QTest::newRow("none") << statusClearingAt({}) << QStringLiteral("Don't clear");
        // A period is a length of time already and is put into words as it stands: 7200 s is 2
        // hours, whatever the clock says.
        QTest::newRow("period") << statusClearingAt(ClearAt{ClearAtKind::Period, 0, 7200, {}})
                                << UserStatusSelectorModel::tr("%n hour(s)", "", 2);
        QTest::newRow("end of day") << statusClearingAt(endOf("day")) << QStringLiteral("Today");
        QTest::newRow("end of week") << statusClearingAt(endOf("week")) << QStringLiteral("This week");
        // Only "day" reads as "Today"; a word the model does not know falls back to the text for
        // the week.
        QTest::newRow("end of other word") << statusClearingAt(endOf("month")) << QStringLiteral("This week");
        // 150 s is two and a half minutes, rounded up to 3.
        QTest::newRow("150 s ahead") << statusClearingAt(timestampIn(150)) << UserStatusSelectorModel::tr("%n minute(s)", "", 3);
        QTest::newRow("just past") << statusClearingAt(timestampIn(-1)) << QStringLiteral("Less than a minute");
        // This lies 3202750400 s after clockTime, more than an int can hold. It is limited to
        // 2147483647 s, which gives 24856 days; cut down to 32 bits it would turn negative and
        // read as "Less than a minute".
        QTest::newRow("in 2128") << statusClearingAt(ClearAt{ClearAtKind::Timestamp, 5000000000ULL, 0, {}})
                                 << UserStatusSelectorModel::tr("%n day(s)", "", 24856);
        // Cast to a signed 64-bit number this value would be -1 and look long past, so the limit
        // has to be applied before any such cast.
        QTest::newRow("largest timestamp")
            << statusClearingAt(ClearAt{ClearAtKind::Timestamp, std::numeric_limits<quint64>::max(), 0, {}})
            << UserStatusSelectorModel::tr("%n day(s)", "", 24856);
    }

    void testClearAtReadable()
    {
        QFETCH(UserStatus, status);
        QFETCH(QString, text);
        UserStatusSelectorModel model(std::make_unique<FixedClock>(clockTime));
        QCOMPARE(model.clearAtReadable(status), text);
    }

    // Binding fetches the status, then the predefined statuses, through the account's connector.
    void testBindingFetchesStatusAndPredefinedStatuses()
    {
        QVERIFY(listAccount());
        // Set before the model is bound, because binding starts the fetch. The clear-at counts
        // from clockTime and not from the real time, so the model with the fixed clock sees
        // exactly 150 s.
        server().state().setUserStatus(
            QStringLiteral("alice"),
            {{QStringLiteral("status"), QStringLiteral("dnd")}, {QStringLiteral("message"), QStringLiteral("Deep work")},
             {QStringLiteral("icon"), QStringLiteral("🔥")}, {QStringLiteral("messageId"), QStringLiteral("focus")},
             {QStringLiteral("messageIsPredefined"), true},
             {QStringLiteral("clearAt"), clockTime.toSecsSinceEpoch() + 150}});
        // Forgets the requests made while the account was listed, so the list compared below holds
        // only what binding asked for.
        server().state().clearRequests();
        Test::LogCapture log;
        UserStatusSelectorModel model(std::make_unique<FixedClock>(clockTime));
        QSignalSpy indexChanged(&model, &UserStatusSelectorModel::userIndexChanged);
        QSignalSpy busyChanged(&model, &UserStatusSelectorModel::busyStatusSupportedChanged);
        QSignalSpy statusChanged(&model, &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy clearAtChanged(&model, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        QSignalSpy predefinedChanged(&model, &UserStatusSelectorModel::predefinedStatusesChanged);
        model.setUserIndex(0);
        // The index, the busy support and the log line are checked without waiting: they are
        // settled inside setUserIndex(). Only the fetched values need the event loop.
        QCOMPARE(model.userIndex(), 0);
        QCOMPARE(indexChanged.count(), 1);
        QCOMPARE(busyChanged.count(), 1);
        QVERIFY(model.busyStatusSupported());
        // The two spaces before the number are part of the logged text and must be matched.
        QVERIFY(log.hasMessage(QStringLiteral("Loading user status connector for user with index:  0")));
        QTRY_COMPARE_WITH_TIMEOUT(predefinedChanged.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(statusChanged.count(), 1, 20000);
        QCOMPARE(clearAtChanged.count(), 1);
        // Both are asked at once: in whatever order they reach the server.
        QStringList asked = statusRequests(server(), "GET");
        asked.sort();
        QStringList expected{ownStatus, statusApi + QStringLiteral("/predefined_statuses")};
        expected.sort();
        QCOMPARE(asked, expected);

        QCOMPARE(model.onlineStatus(), Status::DoNotDisturb);
        QCOMPARE(model.userStatusMessage(), QStringLiteral("Deep work"));
        QCOMPARE(model.userStatusEmoji(), QStringLiteral("🔥"));
        QCOMPARE(model.clearAtDisplayString(), UserStatusSelectorModel::tr("%n minute(s)", "", 3));

        QStringList predefined;
        // Each status becomes one line of icon, message and readable clear-at, so one comparison
        // covers the content and the order. The three statuses also cover three kinds of clear-at:
        // a period, none, and the end of the day.
        for (const auto &status : model.predefinedStatuses()) {
            predefined << status.icon() + u' ' + status.message() + u' ' + model.clearAtReadable(status);
        }
        QCOMPARE(predefined, (QStringList{QStringLiteral("📅 In a meeting ") + UserStatusSelectorModel::tr("%n hour(s)", "", 1),
                                          QStringLiteral("🌴 Vacationing Don't clear"),
                                          QStringLiteral("🏡 Working remotely Today")}));
    }

    // Busy is offered as the server says, as soon as the model holds the connector.
    void testBusySupport_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("supported") << true;
        QTest::newRow("not supported") << false;
    }

    void testBusySupport()
    {
        QFETCH(bool, busy);
        // The capabilities are given by position: the status feature itself, busy, then emojis.
        // Only busy varies here.
        QVERIFY(listAccount({true, busy, true}));
        UserStatusSelectorModel model;
        model.setUserIndex(0);
        // Checked straight after binding with no wait, since the answer comes from the
        // capabilities the account already has and not from a fetch.
        QCOMPARE(model.busyStatusSupported(), busy);
    }

    // A negative row is refused and changes nothing; a row without account leaves the model
    // without connector, so nothing is sent; the same row again binds and fetches again.
    void testBinding()
    {
        QVERIFY(listAccount());
        auto model = boundModel();
        server().state().clearRequests();
        Test::LogCapture log;
        QSignalSpy indexChanged(model.get(), &UserStatusSelectorModel::userIndexChanged);
        // The refusal happens before anything is replaced: the index stays 0, no signal is sent,
        // and the PUT that setUserStatus() causes below proves that the connector is still in
        // place.
        model->setUserIndex(-1);
        QVERIFY(log.hasWarning(QStringLiteral("Invalid user index:  -1")));
        QCOMPARE(model->userIndex(), 0);
        QCOMPARE(indexChanged.count(), 0);
        model->setUserStatus();
        QTRY_COMPARE_WITH_TIMEOUT(statusRequests(server(), "PUT").size(), 1, 20000);

        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        model->setUserIndex(0);
        // The signal is sent although the index was 0 before. Choosing the same row works as a
        // reload, so an early return for an equal index would break it.
        QCOMPARE(indexChanged.count(), 1);
        QVERIFY(predefined.wait(20000));
        // The requests of boundModel() were cleared above, so this one fetch can only come from
        // the second binding.
        QCOMPARE(statusRequests(server(), "GET").count(statusApi + QStringLiteral("/predefined_statuses")), 1);

        log.clear();
        // Only one account is listed, so row 1 is empty. The index is taken over all the same;
        // what is lost is the connector, and the busy support with it.
        model->setUserIndex(1);
        QCOMPARE(model->userIndex(), 1);
        QCOMPARE(indexChanged.count(), 2);
        QVERIFY(log.hasWarning(QStringLiteral("No user status connector set")));
        QVERIFY(!model->busyStatusSupported());
        server().state().clearRequests();
        // These spies start after the switch to the empty row, so signals sent by the switch
        // itself are not counted against the calls below.
        QSignalSpy anyError(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        QSignalSpy statusChanged(model.get(), &UserStatusSelectorModel::userStatusChanged);
        model->setOnlineStatus(Status::Away);
        model->setUserStatus();
        model->clearUserStatus();
        // Gives a request sent by mistake time to reach the server; without the wait the empty
        // lists below would prove nothing.
        QTest::qWait(100);
        QCOMPARE(anyError.count(), 0);
        QCOMPARE(statusChanged.count(), 0);
        // Away was not taken over: without a connector setOnlineStatus() leaves the state alone,
        // so the page cannot show a state that was never sent.
        QCOMPARE(model->onlineStatus(), Status::Online);
        QVERIFY(statusRequests(server(), "PUT").isEmpty());
        QVERIFY(statusRequests(server(), "DELETE").isEmpty());
    }

    // A new online state is sent at once with the status as edited; the same state sends nothing.
    void testOnlineStateIsSentAtOnce()
    {
        QVERIFY(listAccount());
        auto model = boundModel();
        server().state().clearRequests();
        QSignalSpy statusChanged(model.get(), &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setOnlineStatus(Status::Online);
        QCOMPARE(statusChanged.count(), 0);

        // Edited first and not sent by itself. The emoji must then go out along with the state
        // change, which shows that the whole status is sent and not just the new state.
        model->setUserStatusEmoji(QStringLiteral("🚀"));
        model->setOnlineStatus(Status::Away);
        QCOMPARE(model->onlineStatus(), Status::Away);
        // One signal for the emoji and one for the state.
        QCOMPARE(statusChanged.count(), 2);
        // The state and the message are separate requests and each success reports finished, so a
        // single change of state gives two.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        // Both requests leave at once; the server may see either first.
        QMap<QString, QJsonObject> puts;
        // Keyed by path, so the order of arrival does not matter: the map's keys come out sorted,
        // "/message/custom" before "/status". A second request to the same path would replace the
        // first and not show in the keys.
        for (const auto &request : Test::requestsOf(server(), "PUT")) {
            puts.insert(request.path, bodyOf(request));
        }
        QCOMPARE(puts.keys(), (QStringList{ownStatus + QStringLiteral("/message/custom"), ownStatus + QStringLiteral("/status")}));
        QCOMPARE(puts.value(ownStatus + QStringLiteral("/status")).value(QStringLiteral("statusType")).toString(),
                 QStringLiteral("away"));
        QCOMPARE(puts.value(ownStatus + QStringLiteral("/message/custom")).value(QStringLiteral("statusIcon")).toString(),
                 QStringLiteral("🚀"));
    }

    // Picking a predefined status sends nothing; Apply sends it by its id, or as an own
    // message with its clear-at once the text was edited.
    void testPredefinedStatus_data()
    {
        QTest::addColumn<bool>("editText");
        QTest::addColumn<QString>("path");
        QTest::newRow("as picked") << false << QStringLiteral("/message/predefined");
        QTest::newRow("text edited") << true << QStringLiteral("/message/custom");
    }

    void testPredefinedStatus()
    {
        QFETCH(bool, editText);
        QFETCH(QString, path);
        QVERIFY(listAccount());
        auto model = boundModel();
        // Checked first because first() further down needs a list that is not empty.
        QCOMPARE(model->predefinedStatuses().size(), 3);
        server().state().clearRequests();
        QStringList order;
        connect(model.get(), &UserStatusSelectorModel::userStatusChanged, this, [&order] { order << "status"; });
        connect(model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged, this, [&order] { order << "clearAt"; });
        // Online is already the state, so this adds nothing to the recorded order. The list below
        // therefore holds only the two signals of the pick, the status before its clear-at.
        model->setOnlineStatus(Status::Online);
        model->setPredefinedStatus(model->predefinedStatuses().first());
        QCOMPARE(order, (QStringList{"status", "clearAt"}));
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("📅"));
        QCOMPARE(model->clearAtDisplayString(), UserStatusSelectorModel::tr("%n hour(s)", "", 1));
        if (editText) {
            // Editing the text turns the pick into an own message but must keep its clear-at,
            // which is then sent with it.
            model->setUserStatusMessage(QStringLiteral("In a long meeting"));
            QCOMPARE(model->clearAtDisplayString(), UserStatusSelectorModel::tr("%n hour(s)", "", 1));
        }
        QTest::qWait(50);
        QVERIFY(statusRequests(server(), "PUT").isEmpty());

        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setUserStatus();
        QVERIFY(finished.wait(20000));
        const auto request = Test::requestsOf(server(), "PUT").first();
        QCOMPARE(request.path, ownStatus + path);
        const auto body = bodyOf(request);
        // The picked status carries a period of one hour, which leaves as a point in time counted
        // from the real clock, not from the model's fixed one. The 5 s allow for the time the test
        // itself takes. A missing field would read as 0 and fail.
        QVERIFY(qAbs(body.value(QStringLiteral("clearAt")).toInteger() - (QDateTime::currentSecsSinceEpoch() + 3600)) <= 5);
        if (editText) {
            QCOMPARE(body.value(QStringLiteral("message")).toString(), QStringLiteral("In a long meeting"));
        } else {
            QCOMPARE(body.value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));
        }
    }

    void testClearMessage()
    {
        QVERIFY(listAccount());
        auto model = boundModel();
        server().state().clearRequests();
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy errorChanged(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        model->clearUserStatus();
        // Counted before the event loop runs again, so this is the report of the error being
        // emptied at the start of the call, not one from the server's answer.
        QCOMPARE(errorChanged.count(), 1);
        QVERIFY(finished.wait(20000));
        // Only the message is deleted; the whole list is compared, so any further DELETE to the
        // status service would fail the test.
        QCOMPARE(statusRequests(server(), "DELETE"), QStringList{ownStatus + QStringLiteral("/message")});
    }

    // Each failure of the server side, in words and in the log.
    void testErrors_data()
    {
        // An empty faultMethod means that the server answers normally and the error follows from
        // the capabilities alone. Of the two texts, error is the name found in the log and text is
        // what the user reads.
        QTest::addColumn<StatusCapabilities>("capabilities");
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QByteArray>("action"); // "bind", "set" or "clear"
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("fetch") << StatusCapabilities{} << QByteArray("GET") << ownStatus << QByteArray("bind")
                               << "CouldNotFetchUserStatus"
                               << "Could not fetch status. Make sure you are connected to the server.";
        QTest::newRow("predefined") << StatusCapabilities{} << QByteArray("GET") << statusApi + "/predefined_statuses"
                                    << QByteArray("bind") << "CouldNotFetchPredefinedUserStatuses"
                                    << "Could not fetch predefined statuses. Make sure you are connected to the server.";
        // With the feature off, binding by itself reports the error.
        QTest::newRow("not supported") << StatusCapabilities{false, true, true} << QByteArray() << QString() << QByteArray("bind")
                                       << "UserStatusNotSupported"
                                       << "Status feature is not supported. You will not be able to set your status.";
        // Binding works here; the missing emoji support is reported only when a status is to be
        // set.
        QTest::newRow("no emoji") << StatusCapabilities{true, true, false} << QByteArray() << QString() << QByteArray("set")
                                  << "EmojisNotSupported"
                                  << "Emojis are not supported. Some status functionality may not work.";
        QTest::newRow("set") << StatusCapabilities{} << QByteArray("PUT") << ownStatus + "/message/custom" << QByteArray("set")
                             << "CouldNotSetUserStatus" << "Could not set status. Make sure you are connected to the server.";
        QTest::newRow("clear") << StatusCapabilities{} << QByteArray("DELETE") << ownStatus + "/message" << QByteArray("clear")
                               << "CouldNotClearMessage"
                               << "Could not clear status message. Make sure you are connected to the server.";
    }

    void testErrors()
    {
        QFETCH(StatusCapabilities, capabilities);
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultPath);
        QFETCH(QByteArray, action);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QVERIFY(listAccount(capabilities));
        // Added between listing the account and binding: the server must exist, and the first
        // fetch must already meet the fault.
        if (!faultMethod.isEmpty()) {
            addFault(faultMethod, faultPath);
        }
        Test::LogCapture log;
        // Made directly and not through boundModel(), so that the log and the spies cover the
        // binding too. For "set" and "clear" the call follows while the fetches are still under
        // way. Their success does not wipe the error, so the wait below cannot miss it.
        UserStatusSelectorModel model;
        QSignalSpy errorChanged(&model, &UserStatusSelectorModel::errorMessageChanged);
        QSignalSpy finished(&model, &UserStatusSelectorModel::finished);
        model.setUserIndex(0);
        if (action == "set") {
            model.setUserStatus();
        } else if (action == "clear") {
            model.clearUserStatus();
        }
        QTRY_COMPARE_WITH_TIMEOUT(model.errorMessage(), text, 20000);
        QVERIFY(log.hasWarning(QStringLiteral("Error: ") + error));
        QCOMPARE(finished.count(), 0);
    }

    // An error stays through a later successful fetch; sending empties it first, with a report
    // even when it was empty.
    void testErrorStaysUntilSent()
    {
        QVERIFY(listAccount());
        // Fails only the first fetch; the second binding below then gets a proper answer.
        addFault("GET", ownStatus, 1);
        auto model = boundModel();
        QTRY_COMPARE_WITH_TIMEOUT(model->errorMessage(),
                                  QStringLiteral("Could not fetch status. Make sure you are connected to the server."), 20000);
        QSignalSpy statusChanged(model.get(), &UserStatusSelectorModel::userStatusChanged);
        // Binds the same row again to fetch once more. The status arrives this time, and the old
        // error must still be there.
        model->setUserIndex(0);
        QVERIFY(statusChanged.wait(20000));
        QVERIFY(!model->errorMessage().isEmpty());

        QSignalSpy errorChanged(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        // Both calls are checked without returning to the event loop, so the counts come from
        // emptying the error at the start of each call and not from answers. The second call
        // reports as well, though the text was already empty.
        model->setUserStatus();
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(model->errorMessage(), QString());
        model->setUserStatus();
        QCOMPARE(errorChanged.count(), 2);
    }

    // The server's clear-at in 2128 reads as the most days the text can count, not as past.
    void testFarFutureClearAtFromServer()
    {
        QVERIFY(listAccount());
        // The explicit qint64 gives the JSON value a definite 64-bit integer type, as the number
        // does not fit into 32 bits.
        server().state().setUserStatus(QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("away")},
                                                                {QStringLiteral("message"), QStringLiteral("Gone")},
                                                                {QStringLiteral("clearAt"), qint64(5000000000)}});
        auto model = boundModel();
        QTRY_COMPARE_WITH_TIMEOUT(model->userStatusMessage(), QStringLiteral("Gone"), 20000);
        // The result is the same 24856 days as in testClearAtReadable(), here for a value that
        // travelled through the server's JSON and the connector. The upper limit is meant to hold
        // on that way too.
        QCOMPARE(model->clearAtDisplayString(), UserStatusSelectorModel::tr("%n day(s)", "", 24856));
    }
};

// Runs initTestCase() once and then the test slots in the order they are declared, repeating those
// with a matching _data slot for each row. The include below is needed because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUserStatusSelectorModel)
#include "tst_userstatusselectormodel.moc"
