// Avatars, icons on other origins and private links against the test server.
#include "davnamespaces.h"
#include "iconjob.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "testserver.h"
#include "testutils.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using TDC::TestServer::FaultRule;

namespace {

// Encodes a 4 by 4 image of one colour. PNG is lossless, so the test of the avatar path can
// compare a decoded pixel exactly with the colour it passed in.
QByteArray pngOf(const QColor &color)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Builds a rule that matches any method on the paths of the glob. Fields it does not take, such as
// delayMs, keep their defaults, and the tests for slow answers set them on the returned rule.
FaultRule answer(const QString &glob, int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    FaultRule rule;
    rule.method = "*";
    rule.pathGlob = glob;
    rule.status = status;
    rule.body = body;
    rule.headers = headers;
    return rule;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so the recorded
// requests and the rules of one row never reach the next. The checks on the exact number of
// requests depend on that.
class TestAvatarsAndLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _tree;
    // Serves the folder of _tree. Declared after it, so that even without cleanup() the server
    // would be destroyed before its folder.
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Runs one AvatarJob to its signal and hands back the image. A null image can mean that the
    // job reported failure or that no signal came; in the second case the timeout has already
    // marked the test as failed.
    QImage fetchAvatar(const QString &userId, int size)
    {
        auto *job = new AvatarJob(_account, userId, size);
        // Connected before start(), so a job that gives its answer without going to the network is
        // not missed.
        QSignalSpy spy(job, &AvatarJob::avatarPixmap);
        job->start();
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // in a function that returns a value. The lambda takes that return, and the code goes on
        // below even after a timeout.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 20000); }();
        return spy.isEmpty() ? QImage() : spy.first().first().value<QImage>();
    }

    // Waits for the one link that fetchPrivateLinkUrl() passes to its callback. The callback holds
    // a reference to the local list, which is acceptable because the target object ends with this
    // function too, and noCallbackAfterTheTargetIsGone() checks that no call comes after that.
    QString fetchLink(const QByteArray &numericFileId)
    {
        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(_account, QStringLiteral("/a.txt"), numericFileId, &target,
                            [&links](const QString &link) { links.append(link); });
        [&] { QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 20000); }();
        // value(0) gives an empty string for an empty list, so a timeout does not end in an
        // out-of-range access.
        return links.value(0);
    }

private slots:
    // The order matters: the server needs its folder and its user before it starts, and the
    // account is made last because it takes the URL of the running server. The file a.txt is what
    // the private link tests ask about.
    void init()
    {
        _tree = std::make_unique<Test::TemporaryTree>();
        _server = std::make_unique<TestServer::Server>(_tree->path());
        _server->state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        QVERIFY(Test::writeFile(_server->userRoot(QStringLiteral("alice")), QStringLiteral("a.txt"), "x"));
        _account = Test::makeBasicAuthAccount(_server->url(), QStringLiteral("alice"), "secret");
    }

    // Takes things down in the opposite order of init(): first the account that talks to the
    // server, then the server, then the folder it serves.
    void cleanup()
    {
        _account.clear();
        _server.reset();
        _tree.reset();
    }

    void avatarPathFollowsTheServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("9.1") << "9.1.0" << "alice" << QByteArray("/index.php/avatar/alice/64");
        // The first version expected to use the DAV path, which also puts ".png" after the size.
        // The row above stays below that limit, and the row below shows that a missing version
        // counts as old.
        QTest::newRow("10.0.0") << "10.0.0" << "alice" << QByteArray("/remote.php/dav/avatars/alice/64.png");
        QTest::newRow("unknown") << "" << "alice" << QByteArray("/index.php/avatar/alice/64");
        // The user id is one path segment, whatever it holds.
        QTest::newRow("slash and dots") << "28.0.0" << "../../x/y" << QByteArray("/remote.php/dav/avatars/..%2F..%2Fx%2Fy/64.png");
        // Each character is escaped once: the blank becomes %20 and the percent sign %25. Escaping
        // twice would turn the blank into %2520.
        QTest::newRow("blank and percent") << "28.0.0" << "a b%" << QByteArray("/remote.php/dav/avatars/a%20b%25/64.png");
    }
    void avatarPathFollowsTheServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);
        _account->setServerVersion(version);
        // The rule matches any path, so a wrong address still gets an image. The mistake then
        // shows in the comparison of the target below and not as a failed download.
        _server->state().addFault(answer(QStringLiteral("*"), 200, pngOf(Qt::red), {{"Content-Type", "image/png"}}));
        const QImage image = fetchAvatar(userId, 64);
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::red));
        QTRY_COMPARE(_server->state().requests().size(), 1);
        // The target is compared in its escaped form. After decoding, "..%2F..%2Fx%2Fy" would look
        // the same as a real path with four segments.
        QCOMPARE(_server->state().requests().first().target, target);
    }

    // Dots are not changed by percent-encoding, so ".." would remain a parent-folder segment in
    // the URL. The id "../../x/y" is different, since its escaped slashes make it one ordinary
    // segment. The job must still emit its signal here, with a null image, and send no request.
    void avatarIdThatIsNoSegment()
    {
        _account->setServerVersion(QStringLiteral("28.0.0"));
        QVERIFY(fetchAvatar(QStringLiteral(".."), 64).isNull());
        QVERIFY(_server->state().requests().isEmpty());
    }

    void avatarFailuresGiveANullImage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body is a valid image, so a null result can come only from the status.
        QTest::newRow("404") << 404 << pngOf(Qt::red);
        QTest::newRow("empty") << 200 << QByteArray();
        QTest::newRow("not an image") << 200 << QByteArray("GIF? no");
    }
    void avatarFailuresGiveANullImage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _server->state().addFault(answer(QStringLiteral("*"), status, body));
        QVERIFY(fetchAvatar(QStringLiteral("alice"), 32).isNull());
    }

    // A 64 by 48 input gives a 64 by 64 result, so the circle has its centre near (32, 32) and a
    // radius of 32. A corner is about 45 pixels away from the centre and therefore outside.
    void circularAvatar()
    {
        QImage input(64, 48, QImage::Format_RGB32);
        input.fill(Qt::blue);
        const QImage avatar = AvatarJob::makeCircularAvatar(input);
        QCOMPARE(avatar.size(), QSize(64, 64));
        // The input format has no alpha channel, so the result needs another format to have
        // transparent corners.
        QCOMPARE(avatar.format(), QImage::Format_ARGB32);
        // This point lies within both the circle and the input. The point (32, 60) further down is
        // also inside the circle, 28 pixels from its centre, but past row 47, the last of the
        // input.
        QCOMPARE(avatar.pixelColor(32, 24), QColor(Qt::blue));
        for (const QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)}) {
            QCOMPARE(avatar.pixelColor(corner).alpha(), 0);
        }
        // Below the input's height nothing was drawn.
        QCOMPARE(avatar.pixelColor(32, 60).alpha(), 0);
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }

    // Credentials go only to the account's own origin.
    void iconOnAnotherOrigin()
    {
        // Two servers running at the same time cannot share address and port, so the second one is
        // a different origin even on the same machine.
        Test::TemporaryTree otherTree;
        TestServer::Server other(otherTree.path());
        QVERIFY(other.start());
        other.state().addFault(answer(QStringLiteral("/icons/*"), 200, "<svg/>"));
        _server->state().addFault(answer(QStringLiteral("/apps/*"), 200, "<svg own/>"));

        // The two bodies differ, which shows that each icon came from the server its URL names.
        // The flag says both which server to look at and whether the header is expected there.
        for (const auto &[url, expected, authorized] :
             {std::tuple{other.url().resolved(QUrl("/icons/a.svg")), QByteArray("<svg/>"), false},
              std::tuple{_server->url().resolved(QUrl("/apps/b.svg")), QByteArray("<svg own/>"), true}}) {
            // IconJob needs no start() call here. The spy is connected before wait() runs the
            // event loop, so the result cannot slip past it.
            auto *job = new IconJob(_account, url);
            QSignalSpy finished(job, &IconJob::jobFinished);
            QVERIFY(finished.wait());
            QCOMPARE(finished.first().first().toByteArray(), expected);
            TestServer::Server &server = authorized ? *_server : other;
            QTRY_VERIFY(!server.state().requests().isEmpty());
            QCOMPARE(server.state().requests().last().headers.contains("Authorization"), authorized);
        }
    }

    // A redirect from the account's origin to another one leaves the credentials behind.
    void iconRedirectToAnotherOrigin()
    {
        Test::TemporaryTree otherTree;
        TestServer::Server other(otherTree.path());
        QVERIFY(other.start());
        other.state().addFault(answer(QStringLiteral("/icons/*"), 200, "<svg/>"));
        // Taken after other has started, since its URL is used in the Location header of the
        // redirect.
        const QByteArray target = other.url().resolved(QUrl("/icons/c.svg")).toEncoded();
        _server->state().addFault(answer(QStringLiteral("/apps/*"), 302, QByteArray(), {{"Location", target}}));

        auto *job = new IconJob(_account, _server->url().resolved(QUrl("/apps/c.svg")));
        QSignalSpy finished(job, &IconJob::jobFinished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().first().toByteArray(), QByteArray("<svg/>"));
        QTRY_COMPARE(other.state().requests().size(), 1);
        QVERIFY(!other.state().requests().first().headers.contains("Authorization"));
        // The first request must carry the header. Without this check the test would also pass if
        // the job never sent credentials at all.
        QVERIFY(_server->state().requests().first().headers.contains("Authorization"));
    }

    // The redirect leads from a TLS server to the plain one of the fixture, and the job must stop
    // with an error before it contacts the second.
    void iconRedirectFromHttpsToHttpFails()
    {
        Test::TemporaryTree tlsTree;
        TestServer::Server tls(tlsTree.path());
        // Port 0 lets the system choose a free port, and the last argument turns on TLS.
        QVERIFY(tls.start(QHostAddress::LocalHost, 0, true));
        const QByteArray plain = _server->url().resolved(QUrl("/icons/d.svg")).toEncoded();
        tls.state().addFault(answer(QStringLiteral("/apps/*"), 301, QByteArray(), {{"Location", plain}}));
        // The plain server would answer the icon properly, so following the redirect would end in
        // success and not in some other error.
        _server->state().addFault(answer(QStringLiteral("/icons/*"), 200, "<svg/>"));

        QSslConfiguration config = _account->getOrCreateSslConfig();
        // The job has to accept the test certificate first. Otherwise the handshake would fail and
        // the redirect would never be read.
        config.setCaCertificates({tls.certificate()});
        _account->setSslConfiguration(config);

        auto *job = new IconJob(_account, tls.url().resolved(QUrl("/apps/d.svg")));
        QSignalSpy error(job, &IconJob::error);
        QVERIFY(error.wait());
        QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::InsecureRedirectError);
        QVERIFY(_server->state().requests().isEmpty());
    }

    void iconErrors()
    {
        _server->state().addFault(answer(QStringLiteral("/apps/*"), 404, "nope"));
        auto *job = new IconJob(_account, _server->url().resolved(QUrl("/apps/e.svg")));
        QSignalSpy error(job, &IconJob::error);
        QSignalSpy destroyed(job, &QObject::destroyed);
        QVERIFY(error.wait());
        QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::ContentNotFoundError);
        // wait() counts only signals that arrive after it is called. The job must therefore still
        // exist once the error has been handled, and be deleted later from the event loop.
        QVERIFY(destroyed.wait());
    }

    // The rows go down the order of preference: the link from the server, the file id from the
    // server, the id passed by the caller, and at last an empty string. The ids 7, 42 and 3
    // differ, so the expected link tells which source was used.
    void privateLinks_data()
    {
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::addColumn<QString>("expected");

        QTest::newRow("private link") << QByteArray("<td:privatelink>https://cloud/f/7</td:privatelink><td:fileid>7</td:fileid>")
                                      << 207 << QByteArray("3") << "https://cloud/f/7";
        QTest::newRow("file id") << QByteArray("<td:privatelink></td:privatelink><td:fileid>42</td:fileid>") << 207
                                 << QByteArray("3") << "/index.php/f/42";
        QTest::newRow("neither") << QByteArray("<td:privatelink/>") << 207 << QByteArray("3") << "/index.php/f/3";
        QTest::newRow("error") << QByteArray() << 500 << QByteArray("3") << "/index.php/f/3";
        QTest::newRow("error without id") << QByteArray() << 500 << QByteArray() << "";
    }
    void privateLinks()
    {
        QFETCH(QByteArray, props);
        QFETCH(int, status);
        QFETCH(QByteArray, numericFileId);
        QFETCH(QString, expected);
        const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"" + QByteArray(davNamespaceTd)
            + "\"><d:response><d:href>/remote.php/dav/files/alice/a.txt</d:href><d:propstat><d:prop>" + props
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        _server->state().addFault(answer(QStringLiteral("*/a.txt"), status, status == 207 ? body : QByteArray()));
        const QString link = fetchLink(numericFileId);
        // The base loses its final slash because the expected paths start with one; otherwise the
        // link would contain "//index.php". Absolute links and the empty string are compared as
        // they are.
        const QString base = _server->url().toString(QUrl::StripTrailingSlash);
        QCOMPARE(link, expected.startsWith(QLatin1Char('/')) ? base + expected : expected);
    }

    // No rule is set, so the test server itself answers. Its choice of link is left open; the test
    // asks only for some link and for the PROPFIND method.
    void privateLinkFromTheServer()
    {
        const QString link = fetchLink("1");
        QVERIFY2(!link.isEmpty(), qPrintable(link));
        const auto request = _server->state().requests().first();
        QCOMPARE(request.method, QByteArray("PROPFIND"));
    }

    void privateLinkTimesOutToTheFallback()
    {
        FaultRule slow = answer(QStringLiteral("*/a.txt"), 0, QByteArray());
        // Far longer than the ten seconds of the job, so the answer cannot win against the
        // timeout.
        slow.delayMs = 60 * 1000;
        _server->state().addFault(slow);
        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(_account, QStringLiteral("/a.txt"), "5", &target, [&links](const QString &link) { links.append(link); });
        // The request job is a child of the target object, which is how the test gets hold of it.
        auto *job = target.findChild<PropfindJob *>();
        QVERIFY(job);
        QCOMPARE(job->timeoutMsec(), 10 * 1000);
        // Time out now instead of after ten seconds.
        QMetaObject::invokeMethod(job, "slotTimeout");
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.first(), _server->url().toString(QUrl::StripTrailingSlash) + "/index.php/f/5");
    }

    void noCallbackAfterTheTargetIsGone()
    {
        FaultRule slow = answer(QStringLiteral("*/a.txt"), 0, QByteArray());
        slow.delayMs = 300;
        _server->state().addFault(slow);
        int calls = 0;
        {
            QObject target;
            fetchPrivateLinkUrl(_account, QStringLiteral("/a.txt"), "5", &target, [&calls](const QString &) { ++calls; });
        }
        // Twice the delay of the answer, so a callback that was still connected would have run by
        // now.
        QTest::qWait(600);
        QCOMPARE(calls, 0);
    }
};

// Written out in place of a QTEST macro. The application object comes first because the tests need
// its event loop, and the result of qExec() becomes the exit code, which is not zero when a test
// fails.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestAvatarsAndLinks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_avatarsandlinks.moc"
