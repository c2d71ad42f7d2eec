#pragma once

#include "tandrelsynclib.h"

#include "account.h"

#include <QObject>

namespace TDC {

// The service through which the user status is read and changed.
class TANDREL_SYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    using QObject::QObject;
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;

signals:
    void userStatusFetched();
    void serverUserStatusChanged();
    void messageCleared();
    void error(TDC::UserStatusConnector::Error error);
};

// The user status through the server's OCS API. Not built yet: every fetch fails
// with CouldNotFetchUserStatus.
class TANDREL_SYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchUserStatus() override;

private:
    // The account owns its connector: a strong reference back would keep both alive.
    QWeakPointer<Account> _account;
};

} // namespace TDC
