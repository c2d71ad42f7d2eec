/*
 * Answers network requests inside the process from scripted data, so tests need no server.
 * FakeAccessManager records each request, asks its responder for a FakeResponse and returns a
 * FakeReply built from it, which copies the answer into its attributes and emits the completion
 * signals from the event loop. TestCredentials hands such managers to an account through a
 * factory, and FakeNetworkAccount wires the two together. MarkingAccessManager shares the
 * Authorization marker but passes requests on to the real manager.
 */
#include "fakenetwork.h"

#include "cookiejar.h"
#include "httplogger.h"

#include <QTimer>

#include <cstring>

namespace TDC::Test {

FakeReply::FakeReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                     const FakeResponse &response, QObject *parent)
    : QNetworkReply(parent)
    , _response(response)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly);
    // Finishing waits for the event loop because the caller can connect to the reply's signals
    // only after it has the pointer. With neverFinishes set, only abort() or a direct finishNow()
    // ends the reply.
    if (!response.neverFinishes) {
        QTimer::singleShot(0, this, &FakeReply::finishNow);
    }
}

void FakeReply::finishNow()
{
    // The constructor's timer can still fire after abort() has finished the reply; without this
    // check finished() would be emitted twice.
    if (isFinished()) {
        return;
    }
    // A status of 0 leaves the attribute unset, like a reply that never got an HTTP answer;
    // toInt() on it then gives 0.
    if (_response.status) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, _response.status);
    }
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, _response.http2Used);
    if (!_response.redirectTarget.isEmpty()) {
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, _response.redirectTarget);
    }
    for (const auto &[name, value] : std::as_const(_response.headers)) {
        setRawHeader(name, value);
    }
    if (_response.error != QNetworkReply::NoError) {
        setError(_response.error, QStringLiteral("Fake error %1").arg(_response.error));
    }
    emit metaDataChanged();
    // Set before the signals below, so that slots see isFinished() as true and readData() reports
    // the end of the body as -1.
    setFinished(true);
    if (!_response.body.isEmpty()) {
        emit readyRead();
    }
    if (_response.error != QNetworkReply::NoError) {
        emit errorOccurred(_response.error);
    }
    emit finished();
}

void FakeReply::abort()
{
    if (isFinished()) {
        return;
    }
    _response = FakeResponse();
    // The fresh FakeResponse drops the scripted body and headers but defaults to status 200, which
    // a cancelled request must not show.
    _response.status = 0;
    _response.error = QNetworkReply::OperationCanceledError;
    finishNow();
}

qint64 FakeReply::bytesAvailable() const
{
    // The base class counts bytes that QIODevice has already pulled into its own buffer. If a
    // 10-byte body was buffered whole, _readPosition is 10 and the sum is 0 + 10.
    return _response.body.size() - _readPosition + QNetworkReply::bytesAvailable();
}

qint64 FakeReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, _response.body.size() - _readPosition);
    if (count <= 0) {
        // For QIODevice, -1 means that no more data will come, while 0 means none for now.
        return isFinished() ? -1 : 0;
    }
    std::memcpy(data, _response.body.constData() + _readPosition, static_cast<size_t>(count));
    _readPosition += count;
    return count;
}

QByteArray markerAuthorization()
{
    return QByteArrayLiteral("Bearer test-marker");
}

namespace {
    QNetworkRequest withMarker(const QNetworkRequest &request)
    {
        QNetworkRequest marked(request);
        // An unset attribute converts to false, so the marker is added unless the request opts
        // out.
        if (!marked.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
            marked.setRawHeader("Authorization", markerAuthorization());
        }
        return marked;
    }
} // namespace

FakeAccessManager::FakeAccessManager(Responder responder, QObject *parent)
    : QNetworkAccessManager(parent)
    , _responder(std::move(responder))
{
    // The manager takes ownership of the jar.
    setCookieJar(new CookieJar);
}

QNetworkReply *FakeAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    RecordedFakeRequest recorded{op, HttpLogger::requestVerb(op, request), withMarker(request), {}, outgoingData != nullptr};
    if (outgoingData) {
        recorded.body = outgoingData->readAll();
    }
    // Recorded before the responder runs, so a responder that looks at requests finds the current
    // one last.
    requests.append(recorded);
    return new FakeReply(op, recorded.request, _responder(recorded), this);
}

QNetworkReply *MarkingAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    return AccessManager::createRequest(op, withMarker(request), outgoingData);
}

TestCredentials::TestCredentials(std::function<QNetworkAccessManager *()> managerFactory, const QString &user)
    : _managerFactory(std::move(managerFactory))
    , _user(user)
{
}

void TestCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    emit fetched();
}

bool TestCredentials::stillValid(QNetworkReply *reply)
{
    // A reply without a status, such as an aborted one, gives 0 and so counts as valid.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401;
}

bool TestCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    ++retryIfNeededCalls;
    return retryDecision ? retryDecision(job) : false;
}

FakeNetworkAccount::FakeNetworkAccount(FakeAccessManager::Responder responder, const QUrl &url)
    : account(Account::create())
{
    account->setUrl(url);
    // The factory keeps its own copy of the responder, since it can run after this constructor has
    // returned. Each manager it makes starts with an empty list of requests.
    credentials = new TestCredentials([responder] { return new FakeAccessManager(responder); }, QStringLiteral("alice"));
    account->setCredentials(credentials);
}

FakeAccessManager *FakeNetworkAccount::manager() const
{
    return qobject_cast<FakeAccessManager *>(account->networkAccessManager());
}

bool TestJob::finished()
{
    // Appending rather than overwriting lets a test see whether a job finished more than once, and
    // with which URL each time.
    outcomes.append({reply()->error(), reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply()->request().url()});
    return deleteWhenFinished;
}

} // namespace TDC::Test
