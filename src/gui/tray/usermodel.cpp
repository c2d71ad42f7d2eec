#include "usermodel.h"

#include "accountmanager.h"
#include "accountstate.h"

namespace TDC {

UserModel *UserModel::instance()
{
    static auto *model = new UserModel;
    return model;
}

QSharedPointer<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    const auto accounts = AccountManager::instance()->accounts();
    if (id < 0 || id >= accounts.size()) {
        return {};
    }
    return accounts.at(id)->account()->userStatusConnector();
}

} // namespace TDC
