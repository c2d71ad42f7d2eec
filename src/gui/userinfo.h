#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace TDC {

class AccountState;
class JsonApiJob;

// Fetches the signed-in user's record ("ocs/v1.php/cloud/user") of one account and keeps it
// fresh while active: checks that the server authenticated the expected user, copies id and
// display name into the account, reports the quota and optionally fetches the avatar.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 30 * 1000;
    static constexpr int failIntervalMs = 5 * 1000;
    static constexpr int requestTimeoutMs = 20 * 1000;
    static constexpr int avatarSize = 128;

    explicit UserInfo(TDC::AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
                      QObject *parent = nullptr);

    // Fetching starts (or is scheduled) only while active.
    void setActive(bool active);

    // The pending refresh, for callers that show when the next fetch comes.
    const QTimer &refreshTimer() const { return _jobRestartTimer; }
    // When the last record was processed; null before the first one.
    QDateTime lastInfoReceived() const { return _lastInfoReceived; }
    void setLastInfoReceived(const QDateTime &when) { _lastInfoReceived = when; }

signals:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(TDC::UserInfo *userInfo);

public slots:
    void slotFetchInfo();

private slots:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    bool canGetInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace TDC
