#include "accountmanager.h"

#include "account.h"
#include "configfile.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountManager, "cirrane.gui.account.manager", QtInfoMsg)

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::AccountManager(QObject *parent)
    : QObject(parent)
{
}

AccountManager::~AccountManager() = default;

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    Q_UNUSED(alsoRestoreLegacySettings)
    qCWarning(lcAccountManager) << "Saved accounts are not read yet; starting without accounts";
    return AccountsNotFound;
}

AccountState *AccountManager::account(const QString &displayName) const
{
    const auto it = std::find_if(_accounts.cbegin(), _accounts.cend(), [&displayName](const AccountStatePtr &state) {
        return state->account()->displayName() == displayName;
    });
    return it == _accounts.cend() ? nullptr : it->data();
}

AccountState *AccountManager::addAccount(const AccountPtr &account)
{
    AccountStatePtr state(new AccountState(account));
    _accounts.append(state);
    emit accountAdded(state.data());
    return state.data();
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const int version = settings->value(QStringLiteral("version"), 0).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << version;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << MaxAccountsVersion;
    if (version > MaxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    for (const auto &id : settings->childGroups()) {
        settings->beginGroup(id);
        const int accountVersion = settings->value(QStringLiteral("version"), 1).toInt();
        if (accountVersion > MaxAccountVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << id << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

void AccountManager::save(bool saveCredentials)
{
    Q_UNUSED(saveCredentials)
    qCWarning(lcAccountManager) << "Saving accounts is not built yet; nothing was written";
}

void AccountManager::deleteAccount(AccountState *account)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
                                 [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end()) {
        return;
    }
    const AccountStatePtr keep = *it; // the signal's receivers may still read it
    _accounts.erase(it);
    account->account()->setBeingRemoved();
    qCWarning(lcAccountManager) << "Removed the account" << account->account()->displayName()
                                << "from this run; removing its stored settings is not built yet";
    emit accountRemoved(account);
}

void AccountManager::shutdown()
{
    const auto accounts = std::exchange(_accounts, {});
    for (const auto &state : accounts) {
        emit accountRemoved(state.data());
    }
}

} // namespace TDC
