/*
 * Keeps an account's user id, display name, quota and, if asked for, avatar current by polling the
 * server. State changes and setActive() lead to slotAccountStateChanged(), which fetches now or
 * arms the single-shot timer for later. An answer or a failure arms that timer again, so the
 * polling goes on while canGetInfo() holds.
 */
#include "userinfo.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "networkjobs.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcUserInfo, "cirrane.gui.userinfo", QtInfoMsg)

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
                   QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    // Polling needs both an account state and an active user of the data; the credentials must
    // also be ready, even where a disconnected account is allowed.
    if (!_accountState || !_active) {
        return false;
    }
    const AccountPtr account = _accountState->account();
    return account && !account->isPublicShareLink()
        && (_accountState->isConnected() || _allowDisconnectedAccountState) && account->credentials()
        && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    const auto elapsed = static_cast<qint32>(_lastInfoReceived.msecsTo(QDateTime::currentDateTime()));
    // The null test is needed because msecsTo() gives 0 for an invalid time, which would delay the
    // very first fetch by a full interval. Otherwise just the rest is waited for: with an interval
    // of 30000 ms and an answer 10000 ms old, the timer gets 20000 ms.
    if (_lastInfoReceived.isNull() || elapsed >= refreshIntervalMs) {
        slotFetchInfo();
    } else {
        _jobRestartTimer.start(refreshIntervalMs - elapsed);
    }
}

void UserInfo::slotRequestFailed()
{
    // Zeroing the stored quota without a signal makes the next answer with a nonzero quota count
    // as a change, so quotaUpdated is emitted again.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(failIntervalMs);
}

void UserInfo::slotFetchInfo()
{
    // Checked again because the timer may fire after the account state has changed.
    if (!canGetInfo()) {
        return;
    }
    if (_job) {
        _job->deleteLater();
    }
    const AccountPtr account = _accountState->account();
    _job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(requestTimeoutMs);
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();

    const QString id = data.value(QStringLiteral("id")).toString();
    if (!id.isEmpty()) {
        // The names may differ in case only, and the server's spelling is then adopted. For a
        // different user the function returns before arming the timer, so polling pauses until the
        // state changes or setActive() is called.
        if (id.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCInfo(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:"
                               << account->prettyName();
            if (account->credentials()) {
                account->credentials()->askFromUser();
            }
            return;
        }
        account->setDavUser(id);
    }

    const QString displayName = data.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty()) {
        account->setDavDisplayName(displayName);
    }

    const auto quota = data.value(QStringLiteral("quota")).toObject();
    // JSON numbers are doubles, which hold whole byte counts exactly up to 2^53. Missing values
    // read as 0.
    const auto used = static_cast<qint64>(quota.value(QStringLiteral("used")).toDouble());
    const auto total = static_cast<qint64>(quota.value(QStringLiteral("quota")).toDouble());
    // The first answer is announced even if both values are 0. This test needs the old timestamp,
    // so _lastInfoReceived is updated only afterwards.
    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(refreshIntervalMs);
    _lastInfoReceived = QDateTime::currentDateTime();

    // With an avatar wanted, fetchedLastInfo waits for slotAvatarImage(), so that listeners find
    // the new image in the account; otherwise it is emitted at once.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(requestTimeoutMs);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState) {
        _accountState->account()->setAvatar(img);
    }
    emit fetchedLastInfo(this);
}

} // namespace TDC
