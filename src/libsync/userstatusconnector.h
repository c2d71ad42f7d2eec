#pragma once

#include "tandrelsynclib.h"

#include "userstatus.h"

#include <QList>
#include <QObject>

namespace TDC {

// The service through which the user status is read and changed. The order of the
// virtual operations is part of the library's interface.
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
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;
    virtual bool supportsBusyStatus() const = 0;

signals:
    void userStatusFetched(const TDC::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<TDC::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(TDC::UserStatusConnector::Error error);
};

} // namespace TDC
