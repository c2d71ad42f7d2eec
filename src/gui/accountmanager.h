#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace TDC {

// The process-wide owner of the GUI's accounts: restores the saved accounts, creates new ones
// with the GUI's handlers attached, wraps each into its AccountState, hands out ids, saves and
// deletes accounts, and announces additions and removals.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    // The versions of the stored accounts structure and of one account's group that this
    // client writes; higher ones were written by a newer client.
    static constexpr int MaxAccountsVersion = 13;
    static constexpr int MaxAccountVersion = 13;

    // Whether removing an account revokes its app password on the server.
    enum class AppPassword { Revoke, Keep };

    static AccountManager *instance();
    ~AccountManager() override;

    // The flag says whether no server-URL override is configured; restoring does not use it.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);

    QList<AccountStatePtr> accounts() const { return _accounts; }
    // The first account whose display name is exactly name.
    AccountStatePtr account(const QString &name);
    // The first account whose "user@host" (with ":port" for ports other than 80 and 443) is id.
    AccountStatePtr accountFromUserId(const QString &id) const;
    // The account set up already for user on the server at url (the same host, port and path),
    // user being its user id on the server or the login name it signs in with; null when none.
    // Names are compared as they are: the server decides whether two spellings are one user.
    AccountStatePtr existingAccount(const QUrl &url, const QString &user) const;

    // A new account with the GUI's certificate, proxy and lock-error handlers attached.
    static AccountPtr createAccount();
    // Lists an account set up in this run, under a free id; the list holds the state.
    AccountState *addAccount(const AccountPtr &newAccount);

    bool forceLegacyImport() const { return _forceLegacyImport; }

    // Groups written by a newer version: the whole "Accounts" structure to remove, or single
    // account groups to leave alone.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void saveAccount(const TDC::AccountPtr &newAccountData);
    void saveAccountState(TDC::AccountState *a);
    void save(bool saveCredentials = true);
    // Removes the account and everything kept for it. Its app password is revoked on the server
    // unless kept: a set-up that fails keeps the one the user gave it.
    void deleteAccount(TDC::AccountState *account, TDC::AccountManager::AppPassword appPassword = AppPassword::Revoke);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

signals:
    void accountAdded(TDC::AccountState *account);
    void accountRemoved(TDC::AccountState *account);
    void accountSyncConnectionRemoved(TDC::AccountState *account);
    void removeAccountFolders(TDC::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();
    // The app password of a removed account may still be valid on the server; the message
    // tells the user so, once per removal.
    void appPasswordNotRevoked(const QString &message);

private:
    explicit AccountManager(QObject *parent = nullptr);

    // One account's group, settings positioned inside it.
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    AccountPtr loadAccountHelper(QSettings &settings);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);

    bool isAccountIdFree(const QString &id) const;
    QString freeAccountId() const;
    void registerAccountState(AccountState *accountState);
    void revokeAppPassword(const AccountPtr &account);
    // Whether any account has a valid subscription, and the most stable enterprise channel of
    // the subscribed accounts, go into the configuration.
    void refreshSubscriptionFlag() const;
    void refreshEnterpriseChannel() const;

    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    bool _forceLegacyImport = false;
};

} // namespace TDC
