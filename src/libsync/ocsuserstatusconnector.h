#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "networkjobs.h"
#include "userstatusconnector.h"

#include <QPointer>

class QJsonDocument;

namespace TDC {

// The user status through the server's OCS user-status API. One request of each kind
// at a time; the clear request is never refused.
class TANDREL_SYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT

public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;
    bool supportsBusyStatus() const override;

    // Seconds since the epoch at which clearAt ends, from the system clock.
    static qint64 clearAtToEpochSeconds(const ClearAt &clearAt);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    // A started request; null, after error(failure), when the account is gone or has no
    // credentials yet.
    JsonApiJob *startJob(const QString &path, SimpleApiJob::Verb verb, const QJsonDocument &body,
                         void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int), Error failure);

    // The account owns its connector: a strong reference back would keep both alive.
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;
    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    // The state and the message go out at once; the status is fetched again only once both
    // were answered, or the fetch could read the state from before the change.
    bool _onlineStatusPending = false;
    bool _fetchWhenOnlineStatusSet = false;
    QPointer<JsonApiJob> _getPredefinedStausesJob;
    QPointer<JsonApiJob> _getUserStatusJob;
    UserStatus _userStatus;
};

} // namespace TDC
