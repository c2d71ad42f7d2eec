/*
 * Drives network jobs against a fake access manager and checks which requests go out and how each
 * job ends. A test gives FakeNetworkAccount a responder that makes up the reply for every request,
 * sends a TestJob, and waits until the job has recorded an outcome. It then compares the recorded
 * requests, the outcome, the signals and the captured warnings. The cases cover resends,
 * redirects, credential failures and time-outs, including who deletes the job and its reply. The
 * default time-outs are read in a child process, because they depend on the environment and on a
 * static setting.
 */
#include "abstractnetworkjob.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "testutils.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace TDC;
using namespace TDC::Test;

namespace {
const QUrl baseUrl(QStringLiteral("https://cloud.example.test/remote.php/dav/files/alice/a.txt"));

// A device that cannot be rewound.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // QIODevice takes this answer to mean that seeking back is impossible, although the data sits
    // in memory. That is enough to make the body count as one that cannot be replayed.
    bool isSequential() const override { return true; }
};

FakeResponse answer(QNetworkReply::NetworkError error, bool http2 = false)
{
    FakeResponse response;
    // A failed reply gets status 0, as if no HTTP answer had arrived. Tests that need both an
    // error and a status, such as 401, set the status themselves afterwards.
    response.status = error == QNetworkReply::NoError ? 200 : 0;
    response.error = error;
    response.http2Used = http2;
    return response;
}

FakeResponse redirectTo(const QUrl &target, int status = 302)
{
    FakeResponse response;
    response.status = status;
    response.redirectTarget = target;
    return response;
}

// Answers from the list in turn; the last one is repeated.
FakeAccessManager::Responder inTurn(const QList<FakeResponse> &responses)
{
    // The counter is shared so that copies of the returned function go on counting together, and
    // so that the lambda, whose call operator is const, can still advance it.
    auto index = std::make_shared<int>(0);
    return [responses, index](const RecordedFakeRequest &) {
        // With two responses, requests one, two and three get indexes 0, 1 and 1. The list must
        // hold at least one response, since an empty one would give index -1.
        return responses.at(qMin((*index)++, responses.size() - 1));
    };
}

// Never answers: the reply finishes only when it is aborted.
FakeAccessManager::Responder silentServer()
{
    return [](const RecordedFakeRequest &) {
        FakeResponse silent;
        silent.neverFinishes = true;
        return silent;
    };
}

// Runs the event loop until the job has recorded its first outcome, and returns false if that
// takes longer than 5 seconds. Callers wrap it in QVERIFY, so the later uses of outcomes.first()
// are not reached with an empty list.
bool waitForOutcome(const TestJob &job)
{
    return QTest::qWaitFor([&job] { return !job.outcomes.isEmpty(); }, 5000);
}
} // namespace

class TestAbstractNetworkJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TDC::Test::isolateUserFolders();
    }

    void timeoutComesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("output");

        // The output holds two time-outs in milliseconds. The first follows the environment value,
        // given in seconds, so 45 becomes 45000, while zero or text leaves the default of 300000.
        // The second comes from the value 7 that the child sets in code, so it stays 7000 in every
        // row.
        QTest::newRow("unset") << QByteArray() << QByteArray("300000 7000");
        QTest::newRow("zero") << QByteArray("0") << QByteArray("300000 7000");
        QTest::newRow("not a number") << QByteArray("soon") << QByteArray("300000 7000");
        QTest::newRow("45 seconds") << QByteArray("45") << QByteArray("45000 7000");
    }
    void timeoutComesFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, output);
        int exitCode = 0;
        // A fresh process gets the variable in place from its start, and changing the static
        // time-out there cannot disturb the other tests.
        const QByteArray result = runSelf({"--child-timeouts"}, {{"TANDREL_TIMEOUT", value}}, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(result, output);
    }

    void http2ContentResend_data()
    {
        QTest::addColumn<QList<FakeResponse>>("responses");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<int>("finalError");
        QTest::addColumn<QString>("warning");

        const FakeResponse resend = answer(QNetworkReply::ContentReSendError, true);
        QTest::newRow("resent once, then answered") << QList<FakeResponse>{resend, answer(QNetworkReply::NoError)} << 2
                                                    << int(QNetworkReply::NoError) << QString();
        // The single response is repeated for every request, so the job sends the original and
        // three resends, 4 requests in all, before the error becomes final.
        QTest::newRow("at most three resends")
            << QList<FakeResponse>{resend} << 4 << int(QNetworkReply::ContentReSendError)
            << QStringLiteral("Not resending HTTP2 request, number of resends exhausted");
        // The same error as above, but the reply does not report HTTP/2, so the job accepts the
        // failure after one request.
        QTest::newRow("not over HTTP/2") << QList<FakeResponse>{answer(QNetworkReply::ContentReSendError)} << 1
                                         << int(QNetworkReply::ContentReSendError) << QString();
    }
    void http2ContentResend()
    {
        QFETCH(QList<FakeResponse>, responses);
        QFETCH(int, requestCount);
        QFETCH(int, finalError);
        QFETCH(QString, warning);

        // Declared before the job, so it is destroyed after it and the account outlives the job
        // that uses it.
        FakeNetworkAccount fake(inTurn(responses));
        LogCapture log;
        TestJob job(fake.account);
        QSignalSpy networkErrors(&job, &AbstractNetworkJob::networkError);
        // The cast picks the overload. A bare nullptr would fit both the device and the multipart
        // pointer versions of send().
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), requestCount);
        QCOMPARE(job.outcomes.size(), 1);
        QCOMPARE(int(job.outcomes.first().error), finalError);
        // Failures that lead to a resend stay silent. Only an error that ends the job is
        // signalled, and then once, however many requests came before it.
        QCOMPARE(networkErrors.size(), finalError == QNetworkReply::NoError ? 0 : 1);
        if (!warning.isEmpty()) {
            QVERIFY(log.hasWarning(warning));
        }
    }

    void remoteHostClosedIsRetriedOncePerJob()
    {
        // The one response is repeated, so the retry fails in the same way and shows that there is
        // no second retry.
        FakeNetworkAccount fake(inTurn({answer(QNetworkReply::RemoteHostClosedError)}));
        LogCapture log;
        TestJob job(fake.account);
        QSignalSpy networkErrors(&job, &AbstractNetworkJob::networkError);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 2);
        QVERIFY(log.hasWarning(QStringLiteral("Will retry sending the request once when we detect a remote host closed error")));
        // Only the second failure reaches the credentials and the error signal.
        QCOMPARE(fake.credentials->retryIfNeededCalls, 1);
        QCOMPARE(networkErrors.size(), 1);
        QCOMPARE(job.outcomes.first().error, QNetworkReply::RemoteHostClosedError);
    }

    void credentialsMayTakeAFailedRequestOver()
    {
        FakeNetworkAccount fake(inTurn({answer(QNetworkReply::AuthenticationRequiredError), answer(QNetworkReply::NoError)}));
        // Returning true tells the job that the credentials have dealt with the failure. The job
        // then neither signals the error nor finishes, and its only outcome comes from the request
        // that retry() started.
        fake.credentials->retryDecision = [](AbstractNetworkJob *job) {
            job->retry();
            return true;
        };
        TestJob job(fake.account);
        QSignalSpy networkErrors(&job, &AbstractNetworkJob::networkError);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 2);
        QCOMPARE(networkErrors.size(), 0);
        QCOMPARE(job.outcomes.size(), 1);
        QCOMPARE(job.outcomes.first().error, QNetworkReply::NoError);
    }

    // Every follow-up request carries the body of the first one.
    void bodyIsSentAgain_data()
    {
        QTest::addColumn<FakeResponse>("firstResponse");
        QTest::addColumn<bool>("deviceBody");

        const QUrl elsewhere(QStringLiteral("https://cloud.example.test/remote.php/dav/files/alice/b.txt"));
        // Two kinds of body times three reasons for a follow-up give six rows.
        for (const bool device : {false, true}) {
            const char *kind = device ? "device" : "byte array";
            QTest::addRow("%s, HTTP/2 resend", kind) << answer(QNetworkReply::ContentReSendError, true) << device;
            QTest::addRow("%s, remote host closed", kind) << answer(QNetworkReply::RemoteHostClosedError) << device;
            // Status 307 is used because it asks the client to repeat the same verb and body at
            // the new address. With other redirect codes a client may change the request to a GET
            // without a body.
            QTest::addRow("%s, 307 redirect", kind) << redirectTo(elsewhere, 307) << device;
        }
    }
    void bodyIsSentAgain()
    {
        QFETCH(FakeResponse, firstResponse);
        QFETCH(bool, deviceBody);

        const QByteArray payload("the whole payload");
        FakeNetworkAccount fake(inTurn({firstResponse, answer(QNetworkReply::NoError)}));
        TestJob job(fake.account);
        if (deviceBody) {
            // Reading the first request leaves a device at its end. Unless the job rewinds it, the
            // second request would go out with an empty body, which the comparison with the
            // payload would show.
            auto buffer = new QBuffer;
            buffer->setData(payload);
            buffer->open(QIODevice::ReadOnly);
            job.send("PUT", baseUrl, static_cast<QIODevice *>(buffer));
        } else {
            job.send("PUT", baseUrl, payload);
        }
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 2);
        for (const RecordedFakeRequest &request : fake.requests()) {
            QCOMPARE(request.verb, QByteArray("PUT"));
            QCOMPARE(request.body, payload);
        }
        QCOMPARE(job.outcomes.first().error, QNetworkReply::NoError);
    }

    // A body that cannot be replayed is never sent again half or empty: the job sees the
    // original failure or redirect.
    void unreplayableBodyIsNotSentAgain_data()
    {
        QTest::addColumn<bool>("multipart");
        QTest::addColumn<FakeResponse>("firstResponse");
        QTest::addColumn<int>("finalError");
        QTest::addColumn<QString>("warning");

        // A 307 needs the body again at the new address, so it cannot be followed when the body is
        // gone.
        const FakeResponse redirect = redirectTo(QUrl(QStringLiteral("https://cloud.example.test/upload2")), 307);
        QTest::newRow("sequential, HTTP/2 resend")
            << false << answer(QNetworkReply::ContentReSendError, true) << int(QNetworkReply::ContentReSendError)
            << QStringLiteral("Can't resend HTTP2 request, verb or body not suitable");
        QTest::newRow("sequential, remote host closed")
            << false << answer(QNetworkReply::RemoteHostClosedError) << int(QNetworkReply::RemoteHostClosedError)
            << QStringLiteral("Not retrying after a remote host closed error");
        // A redirect is not a network error, so the job ends with NoError here, and the unchanged
        // status 307 tells that nothing was followed.
        QTest::newRow("sequential, redirect") << false << redirect << int(QNetworkReply::NoError)
                                              << QStringLiteral("cannot redirect request with sequential body");
        QTest::newRow("multipart, HTTP/2 resend")
            << true << answer(QNetworkReply::ContentReSendError, true) << int(QNetworkReply::ContentReSendError)
            << QStringLiteral("Can't resend HTTP2 request, verb or body not suitable");
        QTest::newRow("multipart, remote host closed")
            << true << answer(QNetworkReply::RemoteHostClosedError) << int(QNetworkReply::RemoteHostClosedError)
            << QStringLiteral("Not retrying after a remote host closed error");
        QTest::newRow("multipart, redirect") << true << redirect << int(QNetworkReply::NoError)
                                             << QStringLiteral("cannot redirect request with multipart body");
    }
    void unreplayableBodyIsNotSentAgain()
    {
        QFETCH(bool, multipart);
        QFETCH(FakeResponse, firstResponse);
        QFETCH(int, finalError);
        QFETCH(QString, warning);

        // The second response is a success, so a follow-up sent by mistake would show up both in
        // the request count and in the outcome.
        FakeNetworkAccount fake(inTurn({firstResponse, answer(QNetworkReply::NoError)}));
        LogCapture log;
        TestJob job(fake.account);
        QHttpMultiPart parts;
        QHttpPart part;
        part.setBody("part");
        parts.append(part);
        if (multipart) {
            job.send("POST", baseUrl, &parts);
        } else {
            auto body = new SequentialBuffer;
            body->setData("streamed");
            job.send("POST", baseUrl, static_cast<QIODevice *>(body));
        }
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 1);
        QCOMPARE(int(job.outcomes.first().error), finalError);
        // The outcome has to be that of the first response: status 0 for the two failures and 307
        // for the redirect.
        QCOMPARE(job.outcomes.first().status, firstResponse.status);
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
    }

    void redirectChainIsFollowedNineTimes()
    {
        // /r/0 -> /r/1 -> ... always one further.
        FakeNetworkAccount fake([](const RecordedFakeRequest &request) {
            // Takes the number after the last slash, so a request for /r/3 is redirected to /r/4.
            // The target has no host, which means that it must also be resolved against the url of
            // the request. No url repeats, so only a limit on the count can end the chain.
            const int step = request.request.url().path().section(QLatin1Char('/'), -1).toInt();
            return redirectTo(QUrl(QStringLiteral("/r/%1").arg(step + 1)));
        });
        LogCapture log;
        TestJob job(fake.account);
        QSignalSpy redirects(&job, &AbstractNetworkJob::redirected);
        job.send("GET", QUrl(QStringLiteral("https://cloud.example.test/r/0")), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        // The requests go to /r/0 up to /r/9, which makes ten requests and nine followed
        // redirects. The tenth response points to /r/10 and is not followed.
        QCOMPARE(fake.requests().size(), 10);
        QCOMPARE(redirects.size(), 9);
        // The third signal argument counts from zero, so the ninth redirect carries 8.
        QCOMPARE(redirects.last().at(2).toInt(), 8);
        QVERIFY(log.hasWarning(QStringLiteral("Redirect loop detected!")));
        QCOMPARE(job.outcomes.size(), 1);
        QCOMPARE(job.outcomes.first().status, 302);
        // The job ends with the last redirect response, so its url is the last one requested and
        // not the target that was refused.
        QCOMPARE(job.outcomes.first().url.path(), QStringLiteral("/r/9"));
    }

    void redirectIsRefused_data()
    {
        QTest::addColumn<QUrl>("requested");
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error"); // the job's error text; empty: the reply's own

        const QString notHttp = QStringLiteral("Redirect to a scheme other than http or https refused:");
        // A target equal to the requested url is refused at once, without waiting for the limit on
        // the count. The row has no error text, because this case does not set redirectRefused().
        QTest::newRow("to itself") << baseUrl << baseUrl << QStringLiteral("Redirect loop detected!") << QString();
        QTest::newRow("https to http") << baseUrl << QUrl(QStringLiteral("http://cloud.example.test/a.txt"))
                                       << QStringLiteral("HTTPS->HTTP downgrade detected!")
                                       << QStringLiteral("The server redirected a secure request to an insecure http address.");
        QTest::newRow("to a local file") << baseUrl << QUrl(QStringLiteral("file:///etc/passwd")) << notHttp
                                         << QStringLiteral("The server redirected the request to an address that is "
                                                           "not an http or https one (file).");
        // Starts from plain http, so the downgrade check cannot be what stops it. The scheme
        // itself has to be refused.
        QTest::newRow("http to ftp") << QUrl(QStringLiteral("http://cloud.example.test/a.txt"))
                                     << QUrl(QStringLiteral("ftp://cloud.example.test/a.txt")) << notHttp
                                     << QStringLiteral("The server redirected the request to an address that is "
                                                       "not an http or https one (ftp).");
    }
    void redirectIsRefused()
    {
        QFETCH(QUrl, requested);
        QFETCH(QUrl, target);
        QFETCH(QString, warning);
        QFETCH(QString, error);

        // A redirect followed by mistake would meet this success and end with status 200 after two
        // requests.
        FakeNetworkAccount fake(inTurn({redirectTo(target), answer(QNetworkReply::NoError)}));
        LogCapture log;
        TestJob job(fake.account);
        job.send("GET", requested, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 1);
        QVERIFY(log.hasWarning(warning));
        QCOMPARE(job.outcomes.first().status, 302);
        // Only the refusals that bring their own error text set this flag, so it must be false for
        // the row that redirects to itself.
        QCOMPARE(job.redirectRefused(), !error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(job.errorString(), error);
        }
    }

    void redirectTargets_data()
    {
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QUrl>("followed");
        QTest::addColumn<bool>("credentialsKept");

        // The explicit port matters: scheme, host and port together form the origin that a target
        // is compared with. redirectTargets() sends its request to this same address.
        const QUrl requested(QStringLiteral("https://cloud.example.test:8443/dav/a/b.txt"));
        QTest::newRow("same origin, other path")
            << QUrl(QStringLiteral("https://cloud.example.test:8443/other")) << QUrl(QStringLiteral("https://cloud.example.test:8443/other")) << true;
        // The target is resolved from the folder /dav/a/, and one step up gives /dav/c.txt. It
        // stays on the same origin, so the credentials are kept.
        QTest::newRow("relative target") << QUrl(QStringLiteral("../c.txt"))
                                         << QUrl(QStringLiteral("https://cloud.example.test:8443/dav/c.txt")) << true;
        QTest::newRow("other host") << QUrl(QStringLiteral("https://files.example.test:8443/dav/a/b.txt"))
                                    << QUrl(QStringLiteral("https://files.example.test:8443/dav/a/b.txt")) << false;
        QTest::newRow("other port") << QUrl(QStringLiteral("https://cloud.example.test:9443/dav/a/b.txt"))
                                    << QUrl(QStringLiteral("https://cloud.example.test:9443/dav/a/b.txt")) << false;
        // Without a port, https means 443, which differs from 8443. The same host name is
        // therefore not enough to keep the credentials.
        QTest::newRow("port dropped") << QUrl(QStringLiteral("https://cloud.example.test/dav/a/b.txt"))
                                      << QUrl(QStringLiteral("https://cloud.example.test/dav/a/b.txt")) << false;
    }
    void redirectTargets()
    {
        QFETCH(QUrl, target);
        QFETCH(QUrl, followed);
        QFETCH(bool, credentialsKept);

        FakeNetworkAccount fake(inTurn({redirectTo(target, 301), answer(QNetworkReply::NoError)}));
        LogCapture log;
        TestJob job(fake.account);
        QNetworkRequest request;
        // Both headers are set on the first request by hand, so finding them on the second one
        // shows that they were carried over.
        request.setRawHeader("Authorization", "Basic c2VjcmV0");
        request.setRawHeader("Cookie", "session=c2VjcmV0");
        job.send("GET", QUrl(QStringLiteral("https://cloud.example.test:8443/dav/a/b.txt")),
                 static_cast<QIODevice *>(nullptr), request);
        QVERIFY(waitForOutcome(job));

        QCOMPARE(fake.requests().size(), 2);
        const QNetworkRequest second = fake.requests().at(1).request;
        QCOMPARE(second.url(), followed);
        QCOMPARE(second.hasRawHeader("Authorization"), credentialsKept);
        // Another origin's cookies are the jar's choice, not the first request's.
        QCOMPARE(second.hasRawHeader("Cookie"), credentialsKept);
        // Removing the header is not enough, since credentials could be added again when the new
        // request is sent. The attribute marks the request so that this does not happen. Where it
        // was never set, the invalid QVariant reads as false.
        QCOMPARE(second.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool(), !credentialsKept);
        QCOMPARE(log.hasWarning(QStringLiteral("redirect target mismatches origin, removing credentials")),
                 !credentialsKept);
        QCOMPARE(job.outcomes.first().url, followed);
    }

    void redirectNotFollowedWhenSwitchedOff_data()
    {
        QTest::addColumn<bool>("clearedInSignal");
        QTest::newRow("before sending") << false;
        QTest::newRow("by a redirected() receiver") << true;
    }
    void redirectNotFollowedWhenSwitchedOff()
    {
        QFETCH(bool, clearedInSignal);
        FakeNetworkAccount fake(
            inTurn({redirectTo(QUrl(QStringLiteral("https://cloud.example.test/b"))), answer(QNetworkReply::NoError)}));
        TestJob job(fake.account);
        if (clearedInSignal) {
            // The receiver runs directly inside the emit, so the switch is already off when the
            // signal returns. The job has to look at it after emitting and not only before.
            connect(&job, &AbstractNetworkJob::redirected, &job, [&job] { job.setFollowRedirects(false); });
        } else {
            job.setFollowRedirects(false);
        }
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));
        QCOMPARE(fake.requests().size(), 1);
        QCOMPARE(job.outcomes.first().status, 302);
    }

    void rejectedCredentialsReachTheAccount_data()
    {
        QTest::addColumn<bool>("ignoreFailure");
        QTest::newRow("reported") << false;
        QTest::newRow("ignored by the job") << true;
    }
    void rejectedCredentialsReachTheAccount()
    {
        QFETCH(bool, ignoreFailure);
        FakeResponse unauthorized = answer(QNetworkReply::AuthenticationRequiredError);
        // answer() leaves the status at 0 for errors, while a server that rejects credentials
        // replies with 401.
        unauthorized.status = 401;
        FakeNetworkAccount fake(inTurn({unauthorized}));
        QSignalSpy invalid(fake.account.data(), &Account::invalidCredentials);
        LogCapture log;
        TestJob job(fake.account);
        job.setIgnoreCredentialFailure(ignoreFailure);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        // The job's own setting decides whether the account hears of the failure. When it is
        // ignored, the warning is left out as well.
        QCOMPARE(invalid.size(), ignoreFailure ? 0 : 1);
        QCOMPARE(log.hasWarning(QStringLiteral("AuthenticationRequiredError")), !ignoreFailure);
    }

    void sslHandshakeFailureIsExplained()
    {
        FakeNetworkAccount fake(inTurn({answer(QNetworkReply::SslHandshakeFailedError)}));
        LogCapture log;
        TestJob job(fake.account);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));
        QVERIFY(log.hasWarning(QStringLiteral("can be caused by a webserver wanting SSL client certificates")));
    }

    void dateHeaderIsTheResponseTimestamp()
    {
        FakeResponse response = answer(QNetworkReply::NoError);
        response.headers = {{"Date", "Sun, 13 Dec 2026 20:00:00 GMT"}};
        FakeNetworkAccount fake(inTurn({response}));
        TestJob job(fake.account);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));
        // The header text is passed on as it came, neither parsed nor reformatted.
        QCOMPARE(job.responseTimestamp(), QByteArray("Sun, 13 Dec 2026 20:00:00 GMT"));
    }

    void finishedJobIsDeletedLater_data()
    {
        QTest::addColumn<bool>("done");
        QTest::newRow("finished() returns true") << true;
        QTest::newRow("finished() returns false") << false;
    }
    void finishedJobIsDeletedLater()
    {
        QFETCH(bool, done);
        FakeNetworkAccount fake(inTurn({answer(QNetworkReply::NoError)}));
        auto job = new TestJob(fake.account);
        job->deleteWhenFinished = done;
        int finishedCalls = 0;
        connect(job, &QObject::destroyed, this, [&finishedCalls, job] { finishedCalls = job->outcomes.size(); });
        // Becomes null when the job is deleted, which lets the test ask about the job without
        // touching freed memory.
        QPointer<TestJob> guard(job);
        job->send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        // Either condition may be seen first: the job may already be gone when the wait next
        // looks, or it may still be there with its outcome recorded.
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull() || !guard->outcomes.isEmpty(); }, 5000));
        // Gives the event loop time to carry out a deletion that was only scheduled when the job
        // finished.
        QTest::qWait(20);
        QCOMPARE(guard.isNull(), done);
        // Frees the job that was told to stay. In the other row the pointer is null, and deleting
        // null does nothing.
        delete guard.data();
        QCOMPARE(finishedCalls, 1);
    }

    void silentReplyTimesOut()
    {
        FakeNetworkAccount fake(silentServer());
        LogCapture log;
        TestJob job(fake.account);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        // Set after sending, so it replaces the time-out of a request that is already under way.
        // The 30 ms stay well below the 5 seconds that waitForOutcome() allows.
        job.setTimeout(30);
        QVERIFY(waitForOutcome(job));

        QVERIFY(job.timedOut());
        // A time-out reaches the job as a cancelled request. timedOut() and the error text are
        // what set it apart from other cancellations.
        QCOMPARE(job.outcomes.first().error, QNetworkReply::OperationCanceledError);
        QVERIFY(log.hasWarning(QStringLiteral("Network job timeout")));
        QVERIFY(job.errorString().startsWith(QStringLiteral("The server took too long to respond.")));
    }

    // A reply can go before it finishes (deleted with its access manager when the account's is
    // replaced): the time-out still ends the job through finished(), as it ends a silent reply.
    void replyLostBeforeItsEndStillEndsTheJob()
    {
        FakeNetworkAccount fake(silentServer());
        QPointer<TestJob> job = new TestJob(fake.account);
        // send() returns the reply, and deleting it at once means that it can never signal its
        // end. From here on only the job's own timer can finish the job.
        delete job->send("PUT", baseUrl, QByteArray("x"));
        job->setTimeout(30);
        // Also stops waiting if the job deletes itself, so the next check can report that case
        // instead of reading through a null pointer.
        QVERIFY(QTest::qWaitFor([&] { return !job || !job->outcomes.isEmpty(); }, 5000));
        QVERIFY2(job, "the job went without reporting");
        QVERIFY(job->timedOut());
        QCOMPARE(job->outcomes.size(), 1);
        QCOMPARE(job->outcomes.first().error, QNetworkReply::OperationCanceledError);
        // The reply is gone, so the url in the outcome has to come from what the job kept about
        // its request.
        QCOMPARE(job->outcomes.first().url, baseUrl);
        QVERIFY(job->errorString().startsWith(QStringLiteral("The server took too long to respond.")));
        delete job.data();
    }

    void disabledTimeoutHasNoEffect()
    {
        FakeNetworkAccount fake(silentServer());
        TestJob job(fake.account);
        job.send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        // The switch is static and applies to every job in the process, not just to this one.
        AbstractNetworkJob::enableTimeout = false;
        job.setTimeout(1);
        QTest::qWait(30);
        // Turned on again before the checks, because a failing QVERIFY returns from the function
        // and would leave time-outs disabled for the tests that follow.
        AbstractNetworkJob::enableTimeout = true;
        QVERIFY(!job.timedOut());
        QVERIFY(job.outcomes.isEmpty());
    }

    void activityRestartsTheTimer_data()
    {
        // The number selects a case in the switch of activityRestartsTheTimer(), so a new row
        // needs a matching case there.
        QTest::addColumn<int>("sign");
        QTest::newRow("encrypted") << 0;
        QTest::newRow("ssl errors") << 1;
        QTest::newRow("metadata") << 2;
        QTest::newRow("download progress") << 3;
        QTest::newRow("upload progress") << 4;
        QTest::newRow("proxy authentication") << 5;
    }
    void activityRestartsTheTimer()
    {
        QFETCH(int, sign);
        FakeNetworkAccount fake(silentServer());
        TestJob job(fake.account);
        QNetworkReply *reply = job.send("PUT", baseUrl, QByteArray("x"));
        // The job publishes its timer as a dynamic property of the reply. Code that knows only the
        // reply can reach it this way, and the QPointer turns null once the timer is deleted.
        const auto timer = reply->property("timer").value<QPointer<QTimer>>();
        QVERIFY(timer);
        // Sending has already started the timer. Stopping it first means that a running timer
        // below can only be the work of the emitted signal.
        timer->stop();
        switch (sign) {
        case 0: emit reply->encrypted(); break;
        case 1: emit reply->sslErrors({}); break;
        case 2: emit reply->metaDataChanged(); break;
        case 3: emit reply->downloadProgress(1, 10); break;
        case 4: emit reply->uploadProgress(1, 10); break;
        // This signal belongs to the access manager and not to the reply, so the job must listen
        // to both.
        case 5: emit fake.manager()->proxyAuthenticationRequired(QNetworkProxy(), nullptr); break;
        }
        QVERIFY(timer->isActive());
        // The restart has to use the full default of 300000 ms, and not whatever time was left.
        QCOMPARE(timer->interval(), 300000);
    }

    void suspenderPausesAndRearmsTheTimeout()
    {
        FakeNetworkAccount fake(silentServer());
        // Allocated on the heap because the test deletes the job halfway through, while a
        // suspender still exists.
        auto job = new TestJob(fake.account);
        QNetworkReply *reply = job->send("GET", baseUrl, static_cast<QIODevice *>(nullptr));
        const auto timer = reply->property("timer").value<QPointer<QTimer>>();
        {
            // The timer is stopped for the lifetime of this object, and the end of the block
            // starts it again.
            ReplyTimeoutSuspender suspender(reply);
            QVERIFY(!timer->isActive());
        }
        QVERIFY(timer->isActive());

        // The job goes while the suspender lives: neither end touches the timer.
        auto suspender = std::make_unique<ReplyTimeoutSuspender>(reply);
        // Taken while the reply still exists, since the raw pointer says nothing about a later
        // deletion.
        QPointer<QNetworkReply> replyGuard(reply);
        delete job;
        // The timer goes together with the job, so the suspender destroyed next finds nothing to
        // start again and must cope with that.
        QVERIFY(!timer);
        suspender.reset();
        // The reply may be deleted through the event loop, so the loop has to run before the guard
        // is checked.
        QTest::qWait(10);
        QVERIFY(replyGuard.isNull());
    }
};

int main(int argc, char **argv)
{
    // Started by timeoutComesFromTheEnvironment(). It prints the two values and returns before any
    // test object is made, so no QTest output mixes with the text that the parent compares.
    if (argc == 2 && qstrcmp(argv[1], "--child-timeouts") == 0) {
        TDC::Test::FakeNetworkAccount fake([](const TDC::Test::RecordedFakeRequest &) { return FakeResponse(); });
        const TestJob fromEnvironment(fake.account);
        // Set between the two jobs: the first was created before the change and shows the default
        // or environment value, while the second shows 7 seconds as 7000 ms.
        AbstractNetworkJob::httpTimeout = 7;
        const TestJob fromProgram(fake.account);
        // The casts make the arguments match the format, whatever integer type timeoutMsec()
        // returns.
        printf("%lld %lld", static_cast<long long>(fromEnvironment.timeoutMsec()),
               static_cast<long long>(fromProgram.timeoutMsec()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestAbstractNetworkJob test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_abstractnetworkjob.moc"
