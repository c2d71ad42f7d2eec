#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QList>
#include <QObject>

namespace TDC {

// The process-wide owner of the GUI's accounts. Reading and writing the saved accounts is not
// built yet: restore finds none and save writes nothing, and both say so in the log.
class AccountManager : public QObject
{
    Q_OBJECT
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    static AccountManager *instance();
    ~AccountManager() override;

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);
    const QList<AccountStatePtr> &accounts() const { return _accounts; }
    // The account state whose account has that display name; null when none has.
    AccountState *account(const QString &displayName) const;

    // Wraps an account that was set up in this run into its state and lists it.
    AccountState *addAccount(const AccountPtr &account);

    // The versions of the stored accounts structure and of one account's group that this
    // client writes; higher ones were written by a newer client.
    static constexpr int MaxAccountsVersion = 13;
    static constexpr int MaxAccountVersion = 13;

    // Groups written by a newer version: the whole "Accounts" structure to remove, or single
    // account groups to leave alone.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void save(bool saveCredentials = true);
    // Drops the account from the list; its stored settings stay, as nothing reads them yet.
    void deleteAccount(TDC::AccountState *account);
    void shutdown();

signals:
    void accountAdded(TDC::AccountState *account);
    void accountRemoved(TDC::AccountState *account);

private:
    explicit AccountManager(QObject *parent = nullptr);
    QList<AccountStatePtr> _accounts;
};

} // namespace TDC
