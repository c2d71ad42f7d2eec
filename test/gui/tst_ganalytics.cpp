#include "account.h"
#include "configfile.h"
#include "flowfixture.h"
#include "ga4/datacollectionwrapper.h"
#include "ga4/ganalytics.h"
#include "ga4/ganalyticsworker.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;
using Wrapper = DataCollectionWrapper;

namespace {
// The collector's answers, waited for generously: a loaded machine takes seconds for them.
constexpr int serverAnswerMs = 30000;

using QueryItems = QList<QPair<QString, QString>>;

bool isCollect(const TestServer::RecordedRequest &request)
{
    return request.path.endsWith(QLatin1String("/g/collect"));
}

QueryItems queryOf(const TestServer::RecordedRequest &request)
{
    const QUrl target(QString::fromLatin1(request.target));
    return QUrlQuery(target).queryItems(QUrl::FullyDecoded);
}

QString queryValue(const TestServer::RecordedRequest &request, const QString &key)
{
    return QUrlQuery(QUrl(QString::fromLatin1(request.target))).queryItemValue(key, QUrl::FullyDecoded);
}
} // namespace

// The usage-event sender against a collector of the test server on an origin of its own (over
// TLS, as the real one), posting through the network access of an account on another server.
class TestGAnalytics : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::LoginServer> _accountServer;
    QTemporaryDir _collectorDir;
    std::unique_ptr<TestServer::Server> _collector;
    QDateTime _now;

    GAnalyticsWorker &worker() { return *GAnalytics::instance().worker(); }

    QList<TestServer::RecordedRequest> posts() const
    {
        QList<TestServer::RecordedRequest> result;
        const auto requests = _collector->state().requests();
        for (const auto &request : requests) {
            if (isCollect(request)) {
                result << request;
            }
        }
        return result;
    }

    QStringList postedEvents() const
    {
        QStringList events;
        for (const auto &post : posts()) {
            events << queryValue(post, QStringLiteral("en"));
        }
        return events;
    }

    // Consent on, set up as the application does, with a test-speed interval.
    void setUpAsApplication()
    {
        Wrapper::setupAnalytics();
        Wrapper::setEnabled(true);
        Wrapper::setAccount(_accountServer->account);
        Wrapper::setClientId(QStringLiteral("0123abcd"));
        GAnalytics::instance().setSendInterval(20);
    }

    // The collector answers the next post 300 ms late, so that the test acts while it is under way.
    void answerNextPostLate()
    {
        TestServer::FaultRule slow;
        slow.pathGlob = QStringLiteral("/g/collect");
        slow.delayMs = 300;
        slow.times = 1;
        _collector->state().addFault(slow);
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        _accountServer = std::make_unique<Test::LoginServer>(true);
        _collector = std::make_unique<TestServer::Server>(_collectorDir.path());
        QVERIFY2(_collector->start(QHostAddress::LocalHost, 0, true), qPrintable(_collector->errorString()));
        _accountServer->account->addApprovedCerts({ _collector->certificate() });
        ConfigFile config;
        config.setAnalyticsCollectorHost(_collector->url().authority());
        config.setAnalyticsMeasurementId(QStringLiteral("G-TEST000042"));
    }

    void init()
    {
        Wrapper::setEnabled(false);
        Wrapper::setAccount({});
        Wrapper::setClientId({});
        _now = QDateTime::currentDateTime();
        worker().setClock([this] { return _now; });
        _collector->state().clearFaults();
        _collector->state().clearRequests();
    }

    // A test ends when the collector has heard its posts; their answers may still be on the way
    // back, and a post under way holds back the next test's first one.
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!worker().isPosting(), serverAnswerMs);
    }

    void cleanupTestCase()
    {
        Wrapper::setEnabled(false);
        Wrapper::setAccount({});
    }

    void testWireNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        Wrapper wrapper;
        QTest::newRow("open") << wrapper.eventName(Wrapper::TrackingEvent::Open) << "screen_view";
        QTest::newRow("login") << wrapper.eventName(Wrapper::TrackingEvent::Login) << "login";
        QTest::newRow("logout") << wrapper.eventName(Wrapper::TrackingEvent::Logout) << "logout";
        QTest::newRow("click has no name of its own") << wrapper.eventName(Wrapper::TrackingEvent::Click) << "";
        QTest::newRow("general settings") << wrapper.pageName(Wrapper::TrackingPage::GeneralSettings) << "GeneralSetting";
        QTest::newRow("account settings") << wrapper.pageName(Wrapper::TrackingPage::AccountSettings) << "AccountSettings";
        const QStringList elements { "PrivacyPolicy", "OpenSourceComponents", "LegalNotice", "MoreInformation",
                                     "ServerNotifications", "AutoStart", "ToogleSendData", "AutoCheckforUpdate" };
        for (int i = 0; i < elements.size(); ++i) {
            QTest::newRow(qPrintable(elements.at(i))) << wrapper.elementName(Wrapper::TrackingElement(i)) << elements.at(i);
        }
        QTest::newRow("unknown page") << wrapper.pageName(Wrapper::TrackingPage(7)) << "";
    }

    void testWireNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(name, expected);
    }

    void testLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pt_BR") << "pt_BR" << "pt-br";
        QTest::newRow("de_DE") << "de_DE" << "de-de";
        QTest::newRow("en_GB") << "en_GB" << "en-gb";
    }

    void testLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(GAnalyticsWorker::languageOf(QLocale(locale)), expected);
    }

    // The post as the collector sees it: the query in its order, the headers, no credentials.
    void testLoginPost()
    {
        setUpAsApplication();
        QCOMPARE(worker().measurementId(), QStringLiteral("G-TEST000042"));
        Wrapper().login();
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, serverAnswerMs);
        const auto post = posts().constFirst();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path, QStringLiteral("/g/collect"));
        QCOMPARE(post.status, 204);
        QCOMPARE(post.bodySize, qint64(0));
        const QString screen = QStringLiteral("%1x%2").arg(QGuiApplication::primaryScreen()->size().width())
                                   .arg(QGuiApplication::primaryScreen()->size().height());
        const QueryItems expected {
            { "v", "2" }, { "tid", "G-TEST000042" }, { "cid", "0123abcd" }, { "sid", "1" }, { "_s", "1" },
            { "sct", "1" }, { "uid", "" }, { "ul", GAnalyticsWorker::languageOf(QLocale::system()) }, { "sr", screen },
            { "uamb", "0" }, { "uap", "Windows" }, { "_et", "100" }, { "ep.app_name", QCoreApplication::applicationName() },
            { "ep.software_version", QCoreApplication::applicationVersion() }, { "en", "login" }, { "ep.screen_name", "" },
        };
        QCOMPARE(queryOf(post), expected);
        QVERIFY2(post.target.contains(QByteArray("ep.app_name=" + QUrl::toPercentEncoding(QCoreApplication::applicationName()) + "&")),
                 post.target.constData());
        QCOMPARE(post.headers.value("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(post.headers.value("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/120.0.0.0 Safari/537.36 "
                            + QCoreApplication::applicationName().toUtf8() + '/' + QCoreApplication::applicationVersion().toUtf8()));
        QCOMPARE(post.headers.value("Connection").toLower(), QByteArray("close"));
        QCOMPARE(post.headers.value("Content-Length"), QByteArray("0"));
        QVERIFY2(!post.headers.contains("Authorization"), "the account's password stays with its server");
        QTRY_VERIFY(worker().queue().isEmpty());
        QVERIFY2(worker().timer().isActive(), "an empty queue waits for the next tick");
    }

    void testClicksOpensAndLogout()
    {
        setUpAsApplication();
        GAnalytics::instance().setSendInterval(60 * 60 * 1000);
        Wrapper wrapper;
        wrapper.clicked(Wrapper::TrackingPage::GeneralSettings, Wrapper::TrackingElement::ToogleSendData);
        wrapper.opened(Wrapper::TrackingPage::AccountSettings);
        QCOMPARE(worker().queue().size(), 2);
        QVERIFY2(posts().isEmpty(), "queueing sends nothing by itself");
        wrapper.accountRemoved();
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents(), (QStringList { "ToogleSendData", "screen_view", "logout" }), serverAnswerMs);
        const auto sent = posts();
        QCOMPARE(queryValue(sent.at(0), QStringLiteral("ep.screen_name")), QStringLiteral("GeneralSetting"));
        QCOMPARE(queryValue(sent.at(1), QStringLiteral("ep.screen_name")), QStringLiteral("AccountSettings"));
        QCOMPARE(queryValue(sent.at(2), QStringLiteral("ep.screen_name")), QString());
        QCOMPARE(sent.at(0).headers.value("Connection").toLower(), QByteArray("keep-alive"));
        QCOMPARE(sent.at(1).headers.value("Connection").toLower(), QByteArray("keep-alive"));
        QCOMPARE(sent.at(2).headers.value("Connection").toLower(), QByteArray("close"));
    }

    void testNothingQueuedWithoutConsent()
    {
        setUpAsApplication();
        Wrapper::setEnabled(false);
        QVERIFY(!worker().timer().isActive());
        Wrapper wrapper;
        wrapper.login();
        wrapper.clicked(Wrapper::TrackingPage::GeneralSettings, Wrapper::TrackingElement::AutoStart);
        QVERIFY(worker().queue().isEmpty());
        Wrapper::setEnabled(true);
        QVERIFY(worker().timer().isActive());
        wrapper.opened(Wrapper::TrackingPage::GeneralSettings);
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents(), QStringList { "screen_view" }, serverAnswerMs);
    }

    // Consent switched off drops the queue, even the events waiting behind a post under way,
    // and the post under way starts no other.
    void testConsentOffStopsSending()
    {
        setUpAsApplication();
        GAnalytics::instance().setSendInterval(60 * 60 * 1000);
        answerNextPostLate();
        Wrapper wrapper;
        wrapper.login();
        wrapper.opened(Wrapper::TrackingPage::GeneralSettings);
        wrapper.clicked(Wrapper::TrackingPage::GeneralSettings, Wrapper::TrackingElement::LegalNotice);
        worker().postMessage();
        Wrapper::setEnabled(false);
        QVERIFY(worker().queue().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, serverAnswerMs);
        QTest::qWait(200);
        QCOMPARE(postedEvents(), QStringList { "login" });
        QVERIFY(!worker().timer().isActive());

        // a log-out without consent posts nothing either
        wrapper.accountRemoved();
        QTest::qWait(100);
        QCOMPARE(posts().size(), 1);
    }

    // Consent off and on again while a post is under way: the post's answer leaves the newly
    // queued event alone, which goes out next.
    void testConsentOffAndOnDuringPost()
    {
        setUpAsApplication();
        GAnalytics::instance().setSendInterval(60 * 60 * 1000);
        answerNextPostLate();
        Wrapper wrapper;
        wrapper.login();
        worker().postMessage();
        Wrapper::setEnabled(false);
        Wrapper::setEnabled(true);
        GAnalytics::instance().setSendInterval(50);
        wrapper.opened(Wrapper::TrackingPage::AccountSettings);
        worker().postMessage(); // a tick while the first post is under way
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents(), (QStringList { "login", "screen_view" }), serverAnswerMs);
        QTRY_VERIFY(worker().queue().isEmpty());
    }

    void testExpiry_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("four hours: sent") << qint64(4 * 3600 * 1000) << QStringList { "login", "screen_view" };
        QTest::newRow("one millisecond more: dropped") << qint64(4 * 3600 * 1000 + 1) << QStringList { "screen_view" };
    }

    void testExpiry()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QStringList, expected);
        setUpAsApplication();
        GAnalytics::instance().setSendInterval(60 * 60 * 1000);
        Wrapper wrapper;
        wrapper.login();
        _now = _now.addMSecs(ageMs);
        wrapper.opened(Wrapper::TrackingPage::GeneralSettings);
        worker().postMessage();
        QTRY_VERIFY(worker().queue().isEmpty());
        QCOMPARE(postedEvents(), expected);
    }

    // A refused post keeps its event at the head, and the next tick tries it again.
    void testFailedPostRetried()
    {
        setUpAsApplication();
        TestServer::FaultRule once;
        once.method = "POST";
        once.pathGlob = QStringLiteral("/g/collect");
        once.status = 503;
        once.times = 1;
        _collector->state().addFault(once);
        Test::LogCapture log;
        Wrapper().login();
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 2, serverAnswerMs);
        QCOMPARE(posts().at(0).status, 503);
        QCOMPARE(posts().at(1).status, 204);
        QCOMPARE(postedEvents(), (QStringList { "login", "login" }));
        QVERIFY(log.hasWarning(QStringLiteral("[Analytics] Error posting message: ")));
        QTRY_VERIFY(worker().queue().isEmpty());
    }

    void testMissingSettings_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<QString>("measurementId");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("queueLeft");
        QTest::newRow("no account") << false << "G-TEST000042" << "c" << "account is not set!" << 1;
        QTest::newRow("no measurement id") << true << "" << "c" << "google analytics measurement id was not set!" << 0;
        QTest::newRow("no client id") << true << "G-TEST000042" << "" << "client id was not set!" << 0;
    }

    void testMissingSettings()
    {
        QFETCH(bool, account);
        QFETCH(QString, measurementId);
        QFETCH(QString, clientId);
        QFETCH(QString, error);
        QFETCH(int, queueLeft);
        setUpAsApplication();
        Wrapper::setAccount(account ? _accountServer->account : AccountPtr());
        GAnalytics::instance().setMeasurementId(measurementId);
        Wrapper::setClientId(clientId);
        Test::LogCapture log;
        Wrapper().login();
        worker().postMessage();
        QVERIFY(log.hasWarning(QStringLiteral("[Analytics] ") + error));
        QCOMPARE(worker().queue().size(), queueLeft);
        QVERIFY2(!worker().timer().isActive(), "sending pauses");
        QTest::qWait(100);
        QVERIFY(posts().isEmpty());
    }

    void testDebugEndpoint()
    {
        setUpAsApplication();
        GAnalytics::instance().setDebugEndpoint(true);
        Test::LogCapture log;
        Wrapper().login();
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, serverAnswerMs);
        QCOMPARE(posts().constFirst().path, QStringLiteral("/debug/g/collect"));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("[Analytics] Status Code:204\nReply: \n")));
        QVERIFY(log.hasMessage(QStringLiteral("[Analytics] Message sent")));
        GAnalytics::instance().setDebugEndpoint(false);
    }
};

QTEST_MAIN(TestGAnalytics)
#include "tst_ganalytics.moc"
