#include "remotewipe.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folderman.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcRemoteWipe, "cirrane.gui.remotewipe", QtInfoMsg)

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _networkManager(new QNetworkAccessManager(this))
{
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        if (accountState->account() == _account && _account->isRemoteWipeRequested_HACK()) {
            notifyServerSuccess();
        }
    });
    if (auto *folderMan = FolderMan::instance()) {
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        _folderManagerPresent = true;
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    // One connection for the object's lifetime: a TLS error reaches the account's handler once.
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
}

QNetworkReply *RemoteWipe::post(const QString &path)
{
    QNetworkRequest request(Utility::concatUrlPath(QUrl(_account->url().toString()), path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    const QUrlQuery body(QStringLiteral("token=%1").arg(_appPassword));
    return _networkManager->post(request, body.query(QUrl::FullyEncoded).toLatin1());
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    _appPassword = appPassword;
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"));
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

bool RemoteWipe::logFailure(QNetworkReply *reply, const QString &serverErrorForm, const QString &endpoint,
                            QJsonObject *json) const
{
    QJsonParseError parseError;
    *json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError) {
        return false;
    }
    const QString serverError = json->value(QStringLiteral("error")).toString();
    if (!serverError.isEmpty()) {
        qCWarning(lcRemoteWipe) << serverErrorForm.arg(serverError.toHtmlEscaped());
    } else if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcRemoteWipe) << QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                                       .arg(endpoint, reply->errorString().toHtmlEscaped());
    } else {
        qCWarning(lcRemoteWipe) << QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
                                       .arg(parseError.errorString());
    }
    return true;
}

AccountState *RemoteWipe::ownAccountState() const
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (state->account() == _account) {
            return state.data();
        }
    }
    return nullptr;
}

void RemoteWipe::slotCheckJob()
{
    // A newer check may have replaced the member while this reply was in flight: answer the one
    // that finished, never read (or delete) a reply that is still running.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    QJsonObject json;
    bool wipe = false;
    if (!logFailure(reply, QStringLiteral("Error returned from the server: <em>%1<em>"), QStringLiteral("token"), &json)
        && json.contains(QStringLiteral("wipe"))) {
        wipe = json.value(QStringLiteral("wipe")).toBool();
    }

    AccountState *accountState = ownAccountState();
    if (!accountState) {
        qCWarning(lcRemoteWipe) << "The account" << _account->displayName() << "is no longer listed; no wipe check";
    } else if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        _account->setRemoteWipeRequested_HACK();
        emit authorized(accountState);
        if (!_folderManagerPresent) {
            qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
            AccountManager::instance()->deleteAccount(accountState);
            AccountManager::instance()->save();
        }
    } else {
        accountState->handleInvalidCredentials();
    }
    reply->deleteLater();
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        AccountManager::instance()->deleteAccount(accountState);
        AccountManager::instance()->save();
        return;
    }
    qCWarning(lcRemoteWipe) << "will not notify server about wipe success dataWiped=" << dataWiped
                            << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"));
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = _networkReplySuccess.data();
    if (!reply) {
        return;
    }
    QJsonObject json;
    logFailure(reply, QStringLiteral("Error returned from the server: <em>%1</em>"), QStringLiteral("success"), &json);
    reply->deleteLater();
    _networkReplySuccess = nullptr;
    if (_released) {
        deleteLater();
    }
}

void RemoteWipe::releaseWhenDone()
{
    if (_networkReplySuccess) {
        _released = true; // deleted once the server answered the notice
        return;
    }
    delete this;
}

} // namespace TDC
