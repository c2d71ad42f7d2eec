/*
 * Sends one request from an account towards a second server on another host and shows which
 * credentials arrived there. The origin must be started first, because the routes build their
 * addresses from its URL. reachForeignOrigin() makes the account's server set a session cookie,
 * starts the job or request of the chosen route and runs the event loop until a signal sets a
 * shared flag. Afterwards secretsReceived() reads the origin's request log.
 */
#include "foreignorigin.h"

#include "iconjob.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "testserveraccount.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <memory>

namespace TDC::Test {

ChallengingOrigin::ChallengingOrigin()
    : _server(_root.path())
{
}

bool ChallengingOrigin::start()
{
    // The Basic challenge gives a client a reason to repeat the request with credentials. The rule
    // is in place before the server starts, so no request can get another answer.
    answer(_server, "*", QStringLiteral("*"), 401, "Unauthorized",
           {{"WWW-Authenticate", "Basic realm=\"elsewhere\""}});
    // The host must differ, not just the port: cookies are matched by host and ignore ports, so on
    // the account server's own host the session cookie would be sent quite properly.
    return _server.start(QHostAddress(QStringLiteral("127.0.0.2")), 0);
}

QUrl ChallengingOrigin::url(const QString &path) const
{
    return _server.url().resolved(QUrl(path));
}

int ChallengingOrigin::requestCount()
{
    return int(_server.state().requests().size());
}

QStringList ChallengingOrigin::secretsReceived()
{
    QStringList lines;
    for (const auto &request : _server.state().requests()) {
        // A request that carries both headers yields two lines, so the list can be longer than
        // requestCount().
        for (const QByteArray &name : {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Cookie")}) {
            if (request.headers.contains(name)) {
                lines.append(QString::fromUtf8(request.method + ' ' + request.target + ' ' + name + ": "
                                               + request.headers.value(name)));
            }
        }
    }
    return lines;
}

namespace {
    using Header = QPair<QByteArray, QByteArray>;

    using Flag = std::shared_ptr<bool>;

    // Runs the event loop until done is set or 20 s have passed.
    bool waitFor(const Flag &done)
    {
        const QDeadlineTimer deadline(20000);
        // Short waits keep events flowing while the flag is checked about every 10 ms. The flag is
        // returned, not the deadline, so a signal in the last wait still counts.
        while (!*done && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        return *done;
    }

    // Sets done when signal comes from sender.
    template <typename Sender, typename Signal>
    void setOn(Sender *sender, Signal signal, const Flag &done)
    {
        // The lambda holds its own share of the flag, so a signal that comes after waitFor() gave
        // up still writes to valid memory. With sender as context, the connection ends with it.
        QObject::connect(sender, signal, sender, [done] { *done = true; });
    }

    // Plants the cookie through a real response to /status.php. The jar is checked too, because
    // without a stored cookie a test would find none at the foreign origin and pass for the wrong
    // reason.
    bool setSessionCookie(const AccountPtr &account, TestServer::Server &server)
    {
        TestServer::FaultRule rule = faultOn("GET", QStringLiteral("/status.php"));
        rule.times = 1;
        // Path=/ makes the cookie apply to the whole server; otherwise it would be limited to the
        // directory of the request that set it.
        rule.headers = {{"Set-Cookie", QByteArray(sessionCookie) + "; Path=/; HttpOnly"}};
        server.state().addFault(rule);
        const auto done = std::make_shared<bool>(false);
        auto *job = new SimpleNetworkJob(account);
        setOn(job, &SimpleNetworkJob::finishedSignal, done);
        job->startRequest("GET", server.url().resolved(QUrl(QStringLiteral("/status.php"))));
        return waitFor(done) && !account->networkAccessManager()->cookieJar()->cookiesForUrl(server.url()).isEmpty();
    }

    void redirectTo(TestServer::Server &server, const QByteArray &method, const QString &glob, const QUrl &target)
    {
        answer(server, method, glob, 302, QByteArray(), {Header("Location", target.toEncoded())});
    }
} // namespace

// A new ForeignRoute value needs a row here and a case in reachForeignOrigin(). Without the case
// nothing sets the flag, and the wait runs its full 20 s.
void addForeignRouteRows()
{
    QTest::addColumn<ForeignRoute>("route");
    QTest::newRow("redirect") << ForeignRoute::Redirect;
    QTest::newRow("direct download") << ForeignRoute::DirectDownload;
    QTest::newRow("avatar redirect") << ForeignRoute::AvatarRedirect;
    QTest::newRow("raw request") << ForeignRoute::RawRequest;
    QTest::newRow("icon") << ForeignRoute::Icon;
}

bool reachForeignOrigin(const AccountPtr &account, TestServer::Server &accountServer, ChallengingOrigin &origin,
                        ForeignRoute route, QString *message)
{
    if (!setSessionCookie(account, accountServer)) {
        *message = QStringLiteral("the account's server set no session cookie");
        return false;
    }
    const auto done = std::make_shared<bool>(false);
    switch (route) {
    case ForeignRoute::Redirect: {
        redirectTo(accountServer, "PROPFIND", QStringLiteral("/remote.php/dav/files/*"),
                   origin.url(QStringLiteral("/remote.php/dav/files/alice/")));
        auto *job = new PropfindJob(account, QStringLiteral("/"));
        // Success and failure arrive as different signals, and either one ends the wait.
        setOn(job, &PropfindJob::finishedWithError, done);
        setOn(job, &PropfindJob::result, done);
        job->start();
        break;
    }
    case ForeignRoute::DirectDownload: {
        auto *download = new QBuffer;
        download->open(QIODevice::WriteOnly);
        auto *job = new GETFileJob(account, origin.url(QStringLiteral("/direct/d.bin")), download, {}, {}, 0);
        // The job's constructor needs the buffer, so the buffer is made first without a parent and
        // then given to the job, which deletes it along with itself.
        download->setParent(job);
        setOn(job, &GETFileJob::finishedSignal, done);
        job->start();
        break;
    }
    case ForeignRoute::AvatarRedirect: {
        const QUrl avatar = origin.url(QStringLiteral("/avatar.png"));
        // Both avatar addresses are redirected, so the route leads to the origin whichever of the
        // two the job requests.
        redirectTo(accountServer, "GET", QStringLiteral("/remote.php/dav/avatars/*"), avatar);
        redirectTo(accountServer, "GET", QStringLiteral("/index.php/avatar/*"), avatar);
        auto *job = new AvatarJob(account, QStringLiteral("alice"), 64);
        setOn(job, &AvatarJob::avatarPixmap, done);
        job->start();
        break;
    }
    case ForeignRoute::RawRequest: {
        QNetworkReply *reply = account->sendRawRequest("GET", origin.url(QStringLiteral("/core/preview.png")), {});
        setOn(reply, &QNetworkReply::finished, done);
        // No job owns this reply, so it deletes itself. deleteLater is needed because the reply is
        // still emitting its signal at this point.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        break;
    }
    case ForeignRoute::Icon: {
        auto *job = new IconJob(account, origin.url(QStringLiteral("/icons/a.svg")));
        setOn(job, &IconJob::jobFinished, done);
        setOn(job, &IconJob::error, done);
        break;
    }
    }
    // Only the end of the request matters: one that failed on the origin's 401 also returns true.
    // message is written only when false is returned.
    if (!waitFor(done)) {
        *message = QStringLiteral("the request did not end");
        return false;
    }
    return true;
}

} // namespace TDC::Test
