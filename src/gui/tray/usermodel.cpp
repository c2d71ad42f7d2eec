#include "usermodel.h"

#include "accountmanager.h"

#include "configfile.h"

#include <QJSEngine>

namespace TDC {

User::User(const AccountStatePtr &account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
{
    connect(_account->account().data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(_account->account().data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
}

QColor User::headerColor() const
{
    return _account->account()->headerColor();
}

QColor User::accentColor() const
{
    return _account->account()->accentColor();
}

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel; // lives as long as the process, like the tray
    return model;
}

UserModel *UserModel::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

User *UserModel::currentUser() const
{
    return _users.value(_currentUserId, nullptr);
}

void UserModel::addUser(const AccountStatePtr &account, bool isCurrent)
{
    const bool known = std::any_of(_users.cbegin(), _users.cend(), [&account](const User *user) {
        return user->accountState()->account() == account->account();
    });
    if (known) {
        return;
    }
    _users.append(new User(account, isCurrent, this));
    if (isCurrent || _currentUserId < 0) {
        setCurrentUserId(_users.size() - 1);
    }
    emit currentUserChanged();
}

void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size()) {
        return;
    }
    User *user = _users.at(id);
    const bool flagSet = !user->isCurrentUser();
    if (flagSet) {
        for (auto *other : std::as_const(_users)) {
            other->setCurrentUser(false);
        }
        user->setCurrentUser(true);
    }
    if (id != _currentUserId) {
        ConfigFile().setLastSelectedAccount(user->accountState()->account()->id().toUInt());
        _currentUserId = id;
        emit currentUserChanged();
    } else if (flagSet) {
        emit currentUserChanged();
    }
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
