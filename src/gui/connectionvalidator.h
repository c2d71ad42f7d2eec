#pragma once

#include "accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

namespace TDC {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// Asks the server whether the user still has to accept its terms of service.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    bool needToSign() const { return _needToSign; }

public slots:
    void start();

signals:
    void needToSignChanged();
    void done();

private slots:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
};

// One connection check of one account: the full check walks proxy, redirect test, status
// document, an authenticated request, capabilities, terms of service, user information and
// end-to-end-encryption start-up; the short check is the authenticated request alone. It
// reports once and then deletes itself.
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined = 0,
        Connected = 1,
        NotConfigured = 2,
        ServerVersionMismatch = 3,
        CredentialsNotReady = 4,
        CredentialsWrong = 5,
        SslError = 6,
        StatusNotFound = 7,
        StatusRedirect = 8,
        ServiceUnavailable = 9,
        MaintenanceMode = 10,
        Timeout = 11,
        NeedToSignTermsOfService = 12,
    };
    Q_ENUM(Status)

    explicit ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors = {},
                                 QObject *parent = nullptr);
    ~ConnectionValidator() override;

    // Every request of a check gives up after this many milliseconds (57,000 by default).
    static int requestTimeout();
    static void setRequestTimeout(int msec);

public slots:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void checkAuthentication();

signals:
    void connectionResult(TDC::ConnectionValidator::Status status, const QStringList &errors);

protected slots:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(TDC::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    void reportConnected();
    void reportResult(Status status);
    bool setAndCheckServerVersion(const QString &version);
    // Whether the account may move to url, where its status document answered.
    bool acceptsMovedUrl(const QUrl &url) const;

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
};

} // namespace TDC
