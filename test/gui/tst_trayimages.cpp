// The tray window's image providers against the test server: avatars of accounts and of other
// users, and server images tried one candidate after the other.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "asyncimageresponse.h"
#include "guitestsupport.h"
#include "imageprovider.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "threadhandover.h"
#include "trayimageprovider.h"
#include "usermodel.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace TDC;

namespace {
    QByteArray png(const QSize &size, const QColor &colour)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    const QByteArray squareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
                                 "<rect x=\"0\" y=\"0\" width=\"20\" height=\"10\" fill=\"#000000\"/></svg>";

    // The image of a response once it has finished; a null image when it never does.
    QImage imageOf(QQuickImageResponse *raw)
    {
        std::unique_ptr<QQuickImageResponse> response(raw);
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (finished.isEmpty() && !finished.wait(10000)) {
            return QImage(1, 1, QImage::Format_Mono); // shows as a wrong size in the comparisons
        }
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image() : QImage();
    }
} // namespace

class TestTrayImages : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    QTemporaryDir _otherRoot;
    std::unique_ptr<TestServer::Server> _other;
    AccountState *_state = nullptr;

    QString serverUrl(const QString &path) const { return _fixture.account->url().toString() + path; }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _other = std::make_unique<TestServer::Server>(_otherRoot.path());
        QVERIFY(_other->start());
        _state = AccountManager::instance()->addAccount(_fixture.account);
    }

    void cleanupTestCase()
    {
        AccountManager::instance()->deleteAccount(_state);
    }

    // The silhouettes are 128 pixels square on a transparent ground, whatever size was asked.
    void testFallbacks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("white") << QStringLiteral("fallbackWhite") << QColor(Qt::white);
        QTest::newRow("black") << QStringLiteral("fallbackBlack") << QColor(Qt::black);
    }

    void testFallbacks()
    {
        QFETCH(QString, id);
        QFETCH(QColor, colour);
        ImageProvider provider;
        const QImage image = imageOf(provider.requestImageResponse(id, QSize(20, 20)));
        QCOMPARE(image.size(), QSize(128, 128));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(64, 40).rgb(), colour.rgb()); // the head
    }

    // Another user's avatar is fetched at the requested width, 64 when none was asked, and cut
    // to a circle; an account name that no account has gives an empty image and a warning.
    void testOtherUsersAvatar_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("requestedSize");
        const QString alice = _fixture.account->displayName();
        QTest::newRow("asked width") << alice << 32 << QStringLiteral("32");
        QTest::newRow("no width") << alice << 0 << QStringLiteral("64");
        QTest::newRow("unknown account") << QStringLiteral("Nobody") << 32 << QString();
    }

    void testOtherUsersAvatar()
    {
        QFETCH(QString, account);
        QFETCH(int, width);
        QFETCH(QString, requestedSize);
        Test::answer(_fixture.server, "GET", QStringLiteral("*/bob/*"), 200, png(QSize(40, 40), Qt::red),
                     {{"Content-Type", "image/png"}});
        const auto before = Test::requestsOf(_fixture.server, "GET").size();
        Test::LogCapture log;
        ImageProvider provider;
        const QImage image = imageOf(
            provider.requestImageResponse(QStringLiteral("user-id=bob/local-account:") + account, QSize(width, width)));
        QList<TestServer::RecordedRequest> requests;
        for (const auto &request : Test::requestsOf(_fixture.server, "GET").mid(before)) {
            if (request.path.contains(QStringLiteral("/bob/"))) {
                requests.append(request);
            }
        }
        if (requestedSize.isEmpty()) {
            QVERIFY(image.isNull());
            QVERIFY(requests.isEmpty());
            QVERIFY(log.hasWarning(QStringLiteral("Invalid account: \"Nobody\"")));
            return;
        }
        QCOMPARE(requests.size(), 1);
        QVERIFY2(requests.constFirst().path.contains(QStringLiteral("/bob/") + requestedSize),
                 qPrintable(requests.constFirst().path));
        QCOMPARE(image.pixelColor(20, 20).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // outside the circle
    }

    // An account id shows that account's stored avatar as a circle; an id of no account shows
    // nothing.
    void testAccountAvatar()
    {
        QImage stored(30, 30, QImage::Format_ARGB32);
        stored.fill(Qt::blue);
        _fixture.account->setAvatar(stored);
        QCOMPARE(UserModel::instance()->userIndexForAccount(_state), 0);
        ImageProvider provider;
        const QImage image = imageOf(provider.requestImageResponse(_fixture.account->id(), QSize()));
        QCOMPARE(image.size(), QSize(30, 30));
        QCOMPARE(image.pixelColor(15, 15).rgb(), QColor(Qt::blue).rgb());
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QVERIFY(imageOf(provider.requestImageResponse(QStringLiteral("4711"), QSize())).isNull());
        // Text that is no number reads as account id 0.
        QCOMPARE(imageOf(provider.requestImageResponse(QStringLiteral("abc"), QSize())).isNull(),
                 _fixture.account->id() != QStringLiteral("0"));
    }

    // Candidates are tried in order: an empty or "[]" answer moves on, SVGs from the server are
    // recoloured, raster images are scaled; without a requested size an image keeps its own.
    void testServerImages_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<QColor>("centre");
        const QString a = serverUrl(QStringLiteral("/img/list.json"));
        const QString empty = serverUrl(QStringLiteral("/img/empty"));
        const QString svg = serverUrl(QStringLiteral("/img/square.svg"));
        const QString raster = serverUrl(QStringLiteral("/img/red.png"));
        QTest::newRow("[] then svg") << a + ';' + svg << QSize(16, 16) << QSize(16, 16) << QColor(Qt::black);
        QTest::newRow("empty then png") << empty + ';' + raster << QSize(8, 8) << QSize(8, 8) << QColor(Qt::red);
        QTest::newRow("svg recoloured") << svg + QStringLiteral("/#00ff00") << QSize(16, 16) << QSize(16, 16)
                                        << QColor(Qt::green);
        QTest::newRow("svg without size") << svg << QSize() << QSize(20, 10) << QColor(Qt::black);
        QTest::newRow("png without size") << raster << QSize() << QSize(12, 12) << QColor(Qt::red);
        QTest::newRow("all answers empty") << a + ';' + empty << QSize(16, 16) << QSize() << QColor();
        QTest::newRow("resource") << QStringLiteral(":/client/theme/black/close.svg") << QSize(16, 16) << QSize(16, 16)
                                  << QColor(Qt::black);
    }

    void testServerImages()
    {
        QFETCH(QString, id);
        QFETCH(QSize, size);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, centre);
        Test::answer(_fixture.server, "GET", QStringLiteral("/img/list.json"), 200, "[]");
        Test::answer(_fixture.server, "GET", QStringLiteral("/img/empty"), 200, QByteArray());
        Test::answer(_fixture.server, "GET", QStringLiteral("/img/square.svg"), 200, squareSvg);
        Test::answer(_fixture.server, "GET", QStringLiteral("/img/red.png"), 200, png(QSize(12, 12), Qt::red));
        TrayImageProvider provider;
        const QImage image = imageOf(provider.requestImageResponse(id, size));
        if (!expectedSize.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), expectedSize);
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), centre.rgb());
    }

    // A server image is fetched only with the account whose scheme, host, port and path it
    // shares: look-alike URLs of other hosts end without a request, so no credentials leave.
    void testForeignOrigins_data()
    {
        QTest::addColumn<QString>("candidate");
        const QUrl own = _fixture.account->url();
        const QUrl other = _other->url();
        QTest::newRow("other port") << other.toString() + QStringLiteral("/img/x.png");
        QTest::newRow("own address as user name")
            << QStringLiteral("http://%1:%2@localhost:%3/img/x.png").arg(own.host()).arg(own.port()).arg(other.port());
        QTest::newRow("own address as longer host")
            << QStringLiteral("http://%1.%2/img/x.png").arg(own.host(), QStringLiteral("example"));
        QTest::newRow("no scheme") << QStringLiteral("img/x.png");
    }

    void testForeignOrigins()
    {
        QFETCH(QString, candidate);
        Test::answer(*_other, "GET", QStringLiteral("*"), 200, png(QSize(4, 4), Qt::red));
        TrayImageProvider provider;
        QVERIFY(imageOf(provider.requestImageResponse(candidate + ';' + serverUrl(QStringLiteral("/img/red.png")),
                                                      QSize(4, 4)))
                    .isNull());
        QVERIFY(Test::requestsOf(*_other, "GET").isEmpty());
    }

    // A response that the engine drops before its answer arrives is never touched again.
    void testDroppedResponse()
    {
        const QString path = QStringLiteral("/img/red.png");
        Test::answer(_fixture.server, "GET", path, 200, png(QSize(12, 12), Qt::red));
        // The account's own checks of the server may come in meanwhile: only the image counts.
        const auto imageRequests = [&] {
            const auto requests = Test::requestsOf(_fixture.server, "GET");
            return std::count_if(requests.cbegin(), requests.cend(),
                                 [&](const TestServer::RecordedRequest &request) { return request.path == path; });
        };
        const auto before = imageRequests();
        TrayImageProvider provider;
        delete provider.requestImageResponse(serverUrl(path), QSize(4, 4));
        QTRY_COMPARE(imageRequests(), before + 1);
        QTest::qWait(50); // the reply's hand-over runs, with no response left to receive it
    }

    // A reply that its access manager takes along unfinished, as when the account's manager is
    // replaced, ends that candidate: the next one is shown.
    void testReplyDeletedUnfinished()
    {
        // Held by the server, if it gets there before the manager goes.
        auto release = std::make_shared<std::atomic_bool>(false);
        auto held = Test::faultOn("GET", QStringLiteral("/img/held.png"));
        held.times = 1;
        held.hook = [release](const TestServer::HttpRequest &) {
            const QDeadlineTimer deadline(30000);
            while (!*release && !deadline.hasExpired()) {
                QThread::msleep(5);
            }
        };
        _fixture.server.state().addFault(held);
        const auto releaseServer = qScopeGuard([release] { *release = true; });
        TrayImageProvider provider;
        QQuickImageResponse *response = provider.requestImageResponse(
            serverUrl(QStringLiteral("/img/held.png")) + QStringLiteral(";:/client/theme/black/close.svg"), QSize(16, 16));
        _fixture.account->resetNetworkAccessManager();
        QCOMPARE(imageOf(response).size(), QSize(16, 16));
    }

    // A request still waiting for the access manager's thread keeps no account alive: when the
    // accounts are let go, as the program quits, its account goes at once, nothing is sent with
    // it, and the response ends. Last: the accounts are gone afterwards.
    void testAccountsGoBeforeSending()
    {
        Test::answer(*_other, "GET", QStringLiteral("*"), 200, png(QSize(4, 4), Qt::red));
        AccountPtr account = Test::accountOnTestServer(*_other);
        AccountManager::instance()->addAccount(account);
        const QPointer<Account> watched = account.data();
        QThread imageThread;
        imageThread.start();
        const auto stopThread = qScopeGuard([&imageThread] {
            imageThread.quit();
            imageThread.wait();
        });
        QObject context;
        context.moveToThread(&imageThread);
        TrayImageProvider provider;
        QQuickImageResponse *response = nullptr;
        std::atomic_bool finished = false;
        // The blocking call waits on Qt's own locks: the hand-overs are announced.
        QMetaObject::invokeMethod(
            &context,
            handedOver([&] {
                response = provider.requestImageResponse(_other->url().toString() + QStringLiteral("/img/x.png"), {});
                connect(response, &QQuickImageResponse::finished, response, [&finished] { finished = true; });
                announceHandOver(&context);
            }),
            Qt::BlockingQueuedConnection);
        acceptHandOver(&context);
        AccountManager::instance()->shutdown();
        account.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!watched);
        QTRY_VERIFY(finished);
        imageThread.quit();
        imageThread.wait();
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        QVERIFY(!factory || factory->image().isNull());
        delete response;
        QVERIFY(Test::requestsOf(*_other, "GET").isEmpty());
    }
};

QTEST_MAIN(TestTrayImages)
#include "tst_trayimages.moc"
