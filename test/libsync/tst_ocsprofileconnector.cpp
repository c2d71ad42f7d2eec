// The profile connector against the test server's hovercards and icons, with a second
// server as another origin.
#include "ocsprofileconnector.h"

#include "iconjob.h"

#include "httptestcredentials.h"
#include "logcapture.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPixmapCache>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using namespace TDC;

namespace {

QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}, {QStringLiteral("hyperlink"), link}};
}

struct ProfileFixture
{
    ProfileFixture()
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        started = server.start() && foreign.start();
        account = Account::create();
        account->setUrl(server.url());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setServerVersion(QStringLiteral("28.0.1"));
        connector = std::make_unique<OcsProfileConnector>(account);
    }

    QString icon(const QString &name) const { return server.url().toString() + QStringLiteral("/icons/") + name; }

    Test::TemporaryTree tree;
    TestServer::Server server{tree.path()};
    Test::TemporaryTree foreignTree;
    TestServer::Server foreign{foreignTree.path()};
    AccountPtr account;
    std::unique_ptr<OcsProfileConnector> connector;
    bool started = false;
};

} // namespace

class TestOcsProfileConnector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }
    void init() { QPixmapCache::clear(); }

    void versionGate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("asks");
        QTest::newRow("22") << "22.2.9" << false;
        QTest::newRow("unknown") << "" << false;
        QTest::newRow("23") << "23.0.0" << true;
    }
    void versionGate()
    {
        QFETCH(QString, version);
        QFETCH(bool, asks);
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        fixture.account->setServerVersion(version);
        QSignalSpy error(fixture.connector.get(), &OcsProfileConnector::error);
        Test::LogCapture log;
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QCOMPARE(error.size(), asks ? 0 : 1);
        QCOMPARE(log.hasMessage(QStringLiteral("does not support profile page")), !asks);
        if (asks) {
            QTRY_COMPARE(fixture.server.state().requests().size(), 1);
        } else {
            QTest::qWait(50);
            QVERIFY(fixture.server.state().requests().isEmpty());
        }
    }

    // Actions in reply order, with defaults for what is missing; SVG icons load one by
    // one, anything else is refused.
    void hovercardAndIcons()
    {
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        fixture.server.state().setHovercardActions(
            QStringLiteral("bob"),
            {action(QStringLiteral("Profile"), fixture.icon(QStringLiteral("profile.svg")),
                    QStringLiteral("https://cloud.example/u/bob")),
             7, QJsonObject(), action(QStringLiteral("Photo"), fixture.icon(QStringLiteral("photo.png")), QString())});
        QSignalSpy fetched(fixture.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(fixture.connector.get(), &OcsProfileConnector::iconLoaded);
        Test::LogCapture log;
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(20000));
        const auto &actions = fixture.connector->hovercard()._actions;
        QCOMPARE(actions.size(), std::size_t(3));
        QCOMPARE(actions[0]._title, QStringLiteral("Profile"));
        QCOMPARE(actions[0]._link, QUrl(QStringLiteral("https://cloud.example/u/bob")));
        QCOMPARE(actions[1]._title, QStringLiteral("No title"));
        QCOMPARE(actions[1]._iconUrl, QUrl(QStringLiteral("no-icon")));
        QCOMPARE(actions[1]._link, QUrl(QStringLiteral("no-link")));
        QVERIFY(actions[0]._icon.isNull());

        QVERIFY(loaded.wait(20000));
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Could not fetch icon:"))
                    && log.hasWarning(QStringLiteral("Could not load Svg icon from data")));
        QTest::qWait(50);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<std::size_t>(), std::size_t(0));
        const QImage icon = actions[0]._icon.toImage();
        QCOMPARE(icon.size(), QSize(16, 16));
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(QColor(icon.pixel(8, 8)), QColor(QStringLiteral("#0082c9")));
        QVERIFY(actions[2]._icon.isNull());
        QPixmap cached;
        QVERIFY(QPixmapCache::find(fixture.icon(QStringLiteral("profile.svg")), &cached));
    }

    // An icon already in the cache is there at once, and fetched again all the same.
    void cachedIconsAreRefreshed()
    {
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        QPixmap red(16, 16);
        red.fill(Qt::red);
        QPixmapCache::insert(fixture.icon(QStringLiteral("cached.svg")), red);
        fixture.server.state().setHovercardActions(
            QStringLiteral("bob"), {action(QStringLiteral("A"), fixture.icon(QStringLiteral("cached.svg")), QString())});
        QSignalSpy fetched(fixture.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(fixture.connector.get(), &OcsProfileConnector::iconLoaded);
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fixture.connector->hovercard()._actions[0]._icon.toImage().pixelColor(8, 8), QColor(Qt::red));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(fixture.connector->hovercard()._actions[0]._icon.toImage().pixelColor(8, 8),
                 QColor(QStringLiteral("#0082c9")));
    }

    void failedFetchKeepsTheHovercard()
    {
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        fixture.server.state().setHovercardActions(QStringLiteral("bob"), {action(QStringLiteral("A"), QString(), QString())});
        QSignalSpy fetched(fixture.connector.get(), &OcsProfileConnector::hovercardFetched);
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(20000));
        Test::LogCapture log;
        fixture.connector->fetchHovercard(QStringLiteral("nobody"));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Fetching of hovercard finished with status code")));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fixture.connector->hovercard()._actions.size(), std::size_t(1));
    }

    // An icon that arrives after another card took the place of its own is dropped, whether
    // the new card is shorter or as long: it neither lands on an action of the new card nor
    // is announced. The late icon comes from the second server, which answers it only once
    // the new card's own icon is in.
    void lateIconsForAReplacedHovercard_data()
    {
        QTest::addColumn<bool>("shorter");
        QTest::newRow("shorter card") << true;
        QTest::newRow("card as long") << false;
    }
    void lateIconsForAReplacedHovercard()
    {
        QFETCH(bool, shorter);
        const auto release = std::make_shared<std::atomic<bool>>(false);
        const auto releaseAtEnd = qScopeGuard([release] { *release = true; });
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        const QString late = fixture.foreign.url().toString() + QStringLiteral("/icons/late.svg");
        QJsonArray bob;
        if (shorter) {
            bob.append(action(QStringLiteral("A"), fixture.icon(QStringLiteral("a.svg")), QString()));
        }
        bob.append(action(QStringLiteral("B"), late, QString()));
        fixture.server.state().setHovercardActions(QStringLiteral("bob"), bob);
        fixture.server.state().setHovercardActions(
            QStringLiteral("carol"), {action(QStringLiteral("C"), fixture.icon(QStringLiteral("c.svg")), QString())});
        fixture.foreign.state().addFault(Test::heldRule("GET", QStringLiteral("/icons/late.svg"), release));
        QSignalSpy fetched(fixture.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(fixture.connector.get(), &OcsProfileConnector::iconLoaded);
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(20000));
        QTRY_COMPARE(loaded.size(), shorter ? 1 : 0);
        loaded.clear();
        Test::LogCapture log;
        fixture.connector->fetchHovercard(QStringLiteral("carol"));
        QTRY_COMPARE(fetched.size(), 2);
        QTRY_COMPARE(loaded.size(), 1);
        *release = true;
        // Every icon job has ended once none is left: the late icon of bob's card has arrived too.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.connector->findChildren<IconJob *>().isEmpty(), 20000);
        QCOMPARE(Test::requestsOf(fixture.foreign, "GET").size(), 1);
        QCOMPARE(Test::requestsOf(fixture.server, "GET").size(), shorter ? 4 : 3); // two cards and their icons
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<std::size_t>(), std::size_t(0));
        for (const Test::LogCapture::Message &message : log.messages()) {
            QVERIFY2(message.type == QtDebugMsg || message.type == QtInfoMsg, qPrintable(message.text));
        }
        QCOMPARE(fixture.connector->hovercard()._actions.size(), std::size_t(1));
        QVERIFY(!fixture.connector->hovercard()._actions.front()._icon.isNull());
        QPixmap cached;
        QVERIFY(!QPixmapCache::find(late, &cached));
    }

    // An icon on another origin gets neither the account's credentials nor its cookies.
    void iconsElsewhereGoWithoutCredentials()
    {
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        const QString foreignIcon = fixture.foreign.url().toString() + QStringLiteral("/icons/elsewhere.svg");
        fixture.server.state().setHovercardActions(QStringLiteral("bob"),
                                                   {action(QStringLiteral("A"), foreignIcon, QString())});
        TestServer::FaultRule cookie = Test::faultOn("GET", QStringLiteral("/ocs/v2.php/hovercard/*"));
        cookie.headers = {{"Set-Cookie", "session=s3cr3t; Path=/"}};
        fixture.server.state().addFault(cookie);
        QSignalSpy loaded(fixture.connector.get(), &OcsProfileConnector::iconLoaded);
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(loaded.wait(20000));

        const auto home = fixture.server.state().requests();
        QCOMPARE(home.size(), 1);
        QVERIFY(home.first().headers.value("Authorization").startsWith("Basic "));
        const auto elsewhere = fixture.foreign.state().requests();
        QCOMPARE(elsewhere.size(), 1);
        QCOMPARE(elsewhere.first().path, QStringLiteral("/icons/elsewhere.svg"));
        QVERIFY(!elsewhere.first().headers.contains("Authorization"));
        QVERIFY(!elsewhere.first().headers.contains("Cookie"));

        // The same icon on the account's own server does carry the cookie.
        fixture.server.state().setHovercardActions(
            QStringLiteral("bob"), {action(QStringLiteral("A"), fixture.icon(QStringLiteral("home.svg")), QString())});
        fixture.connector->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(loaded.wait(20000));
        const auto icons = Test::requestsOf(fixture.server, "GET");
        QCOMPARE(icons.last().path, QStringLiteral("/icons/home.svg"));
        QVERIFY(icons.last().headers.value("Cookie").contains("session=s3cr3t"));
    }

    // The user id is one path segment, whatever it holds.
    void userIdIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << "bob" << QByteArray("/ocs/v2.php/hovercard/v1/bob?format=json");
        QTest::newRow("with dots and at") << "bob.k@home" << QByteArray("/ocs/v2.php/hovercard/v1/bob.k%40home?format=json");
        QTest::newRow("slash, query, fragment")
            << "a/b?c#d" << QByteArray("/ocs/v2.php/hovercard/v1/a%2Fb%3Fc%23d?format=json");
        QTest::newRow("dot") << "." << QByteArray();
        QTest::newRow("dot dot") << ".." << QByteArray();
    }
    void userIdIsOnePathSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);
        ProfileFixture fixture;
        QVERIFY(fixture.started);
        Test::LogCapture log;
        fixture.connector->fetchHovercard(userId);
        if (target.isEmpty()) {
            // Not a segment at all: nothing is asked.
            QVERIFY(log.hasWarning(QStringLiteral("not a path segment")));
            QTest::qWait(50);
            QVERIFY(fixture.server.state().requests().isEmpty());
            return;
        }
        QTRY_COMPARE(fixture.server.state().requests().size(), 1);
        QCOMPARE(fixture.server.state().requests().first().target, target);
    }
};

QTEST_MAIN(TestOcsProfileConnector)
#include "tst_ocsprofileconnector.moc"
