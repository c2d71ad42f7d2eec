#pragma once

#include "userstatusconnector.h"

#include <QObject>
#include <QSharedPointer>

namespace TDC {

// The tray window's list of accounts: one row per account of the account manager, in the
// manager's order. Declared ahead of the tray window: it answers only what the user-status
// page asks of it, the connector of a row's account.
class UserModel : public QObject
{
    Q_OBJECT
public:
    static UserModel *instance();

    // The user-status connector of the account at row; null outside the rows.
    QSharedPointer<UserStatusConnector> userStatusConnector(int id) const;

private:
    UserModel() = default;
};

} // namespace TDC
