#pragma once

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>

#include <functional>

namespace TDC::Test {

// What a FakeReply answers.
struct FakeResponse
{
    int status = 200;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool http2Used = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl redirectTarget; // may be relative
    bool neverFinishes = false; // until aborted
};

// A reply double that finishes on the next event-loop turn with a scripted answer.
class FakeReply : public QNetworkReply
{
    Q_OBJECT

public:
    FakeReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
              const FakeResponse &response, QObject *parent = nullptr);

    void abort() override;
    qint64 bytesAvailable() const override;

    // Finishes now with the scripted answer.
    void finishNow();

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    FakeResponse _response;
    qint64 _readPosition = 0;
};

// One request as the fake network saw it.
struct RecordedFakeRequest
{
    QNetworkAccessManager::Operation operation;
    QByteArray verb;
    QNetworkRequest request;
    QByteArray body;
    bool hadBody = false;
};

// An access manager that sends nothing: every request is recorded (its body read whole)
// and answered by the responder with a FakeReply. Like the credentials' managers it
// keeps a CookieJar and adds an "Authorization" marker unless the request asks for no
// credentials.
class FakeAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using Responder = std::function<FakeResponse(const RecordedFakeRequest &)>;

    explicit FakeAccessManager(Responder responder, QObject *parent = nullptr);

    QList<RecordedFakeRequest> requests;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    Responder _responder;
};

// The real access manager with the marker of FakeAccessManager, for requests that go
// to the test server.
class MarkingAccessManager : public AccessManager
{
    Q_OBJECT

public:
    using AccessManager::AccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

// The marker value of the "Authorization" header added by the two managers above.
QByteArray markerAuthorization();

// Credentials for tests: the manager comes from a factory; a 401 reply means invalid
// credentials; retryIfNeeded answers what the test decides and counts its calls.
class TestCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    explicit TestCredentials(std::function<QNetworkAccessManager *()> managerFactory, const QString &user = {});

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return {}; }
    QNetworkAccessManager *createQNAM() const override { return _managerFactory(); }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString &) override;
    void askFromUser() override { emit asked(); }
    bool stillValid(QNetworkReply *reply) override;
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(AbstractNetworkJob *job) override;

    std::function<bool(AbstractNetworkJob *)> retryDecision;
    int retryIfNeededCalls = 0;

private:
    std::function<QNetworkAccessManager *()> _managerFactory;
    QString _user;
};

// An account whose requests go to a FakeAccessManager, through TestCredentials.
struct FakeNetworkAccount
{
    explicit FakeNetworkAccount(FakeAccessManager::Responder responder,
                                const QUrl &url = QUrl(QStringLiteral("https://cloud.example.test/")));

    AccountPtr account;
    TestCredentials *credentials = nullptr;
    FakeAccessManager *manager() const;
    const QList<RecordedFakeRequest> &requests() const { return manager()->requests; }
};

// A job that sends what the test gives it and records each call of finished().
class TestJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit TestJob(const AccountPtr &account, const QString &path = QString(), QObject *parent = nullptr)
        : AbstractNetworkJob(account, path, parent)
    {
    }

    template<typename Body>
    QNetworkReply *send(const QByteArray &verb, const QUrl &url, Body body, const QNetworkRequest &request = {})
    {
        QNetworkReply *sent = sendRequest(verb, url, request, body);
        start();
        return sent;
    }

    using AbstractNetworkJob::replyStatusString;

    struct Outcome
    {
        QNetworkReply::NetworkError error;
        int status;
        QUrl url;
    };
    QList<Outcome> outcomes;
    bool deleteWhenFinished = false;

protected:
    bool finished() override;
};

} // namespace TDC::Test
