/*
 * Keeps the list of accounts in memory and mirrors it to the Accounts group of the settings, with
 * one sub-group per account id, while proxy passwords go to the system keychain and cookies to
 * separate files. Restored and newly added accounts both pass through registerAccountState, which
 * connects them, lists them, starts the sign-in and announces them. Saving and loading are mirror
 * images, so a key added to one helper needs its counterpart in the other. These helpers work on a
 * QSettings object that the caller has already moved into the account's group and must move out
 * again. Groups with a version above the supported one are left out of the list, and their ids
 * stay reserved.
 */
#include "accountmanager.h"

#include "abstractcredentials.h"
#include "account.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/credentialsfactory.h"
#include "creds/systemkeychainstore.h"
#include "creds/webflowcredentials.h"
#include "httplogger.h"
#include "proxyauthhandler.h"
#include "sslerrordialog.h"
#include "systray.h"
#include "theme.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QSettings>

#include <tuple>

namespace TDC {

// The QtInfoMsg threshold means the qCDebug lines below print nothing unless a logging rule
// enables debug output for this category.
Q_LOGGING_CATEGORY(lcAccountManager, "cirrane.gui.account.manager", QtInfoMsg)

namespace {

// These strings are the on-disk format shared by loading and saving. After a rename, values stored
// under the old key are no longer found and the loading code falls back to its defaults.
const auto accountsC = QStringLiteral("Accounts");
const auto versionC = QStringLiteral("version");
const auto urlC = QStringLiteral("url");
const auto authTypeC = QStringLiteral("authType");
const auto userC = QStringLiteral("user");
const auto httpUserC = QStringLiteral("http_user");
const auto davUserC = QStringLiteral("dav_user");
const auto displayNameC = QStringLiteral("displayName");
const auto serverVersionC = QStringLiteral("serverVersion");
const auto serverColorC = QStringLiteral("serverColor");
const auto serverTextColorC = QStringLiteral("serverTextColor");
const auto serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const auto desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const auto encryptionFingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
const auto skipE2eeChecksumC = QStringLiteral("skipE2eeMetadataChecksumValidation");
const auto enforceHardwareTokenC = QStringLiteral("enforceUseHardwareTokenEncryption");
const auto hardwareTokenDriverPathC = QStringLiteral("encryptionHardwareTokenDriverPath");
const auto proxyTypeC = QStringLiteral("networkProxyType");
const auto proxyHostC = QStringLiteral("networkProxyHostName");
const auto proxyPortC = QStringLiteral("networkProxyPort");
const auto proxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
const auto proxyUserC = QStringLiteral("networkProxyUser");
const auto uploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
const auto downloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
const auto uploadLimitC = QStringLiteral("networkUploadLimit");
const auto downloadLimitC = QStringLiteral("networkDownloadLimit");
const auto generalC = QStringLiteral("General");
// Lives in the General sub-group of an account's group, not next to the other account keys, so
// both helpers open that sub-group around it.
const auto caCertsC = QStringLiteral("CaCertificates");

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

// A credential setting the account dropped leaves the file, and so does the key of the older
// authentication type that loading copied it from.
void removeCredentialSetting(QSettings &settings, const QString &key)
{
    settings.remove(key);
    const QString webflowPrefix = QStringLiteral("webflow_");
    if (key.startsWith(webflowPrefix)) {
        // For example, webflow_user minus its eight-character prefix leaves user, so http_user is
        // removed as well. Keys with another prefix lose just their own entry.
        settings.remove(QStringLiteral("http_") + key.mid(webflowPrefix.size()));
    }
}

QString statusName(QSettings::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSettings::Status>().valueToKey(status));
}

// Reading, writing and deleting the proxy password must all use this one key. It is derived from
// the account's identity, so loading asks for it only after the URL and user have been set.
QString proxyPasswordKey(const AccountPtr &account)
{
    return account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
}

// Reads a limit setting; the deprecated automatic limit is rewritten to "no limit" in the file.
LimitSetting loadLimitSetting(QSettings &settings, const QString &key, const char *direction)
{
    auto setting = static_cast<LimitSetting>(settings.value(key, static_cast<int>(LimitSetting::NoLimit)).toInt());
    if (setting == LimitSetting::AutoLimit) {
        qCInfo(lcAccountManager) << direction << "limit setting was set to deprecated auto limit, falling back to unlimited";
        // The file is corrected along with the return value because migrateNetworkSettings reads
        // the same key again later and would otherwise pick up the deprecated setting.
        settings.setValue(key, static_cast<int>(LimitSetting::NoLimit));
        setting = LimitSetting::NoLimit;
    }
    return setting;
}

} // namespace

AccountManager *AccountManager::instance()
{
    // Constructed on the first call, which C++ guarantees to happen once even with concurrent
    // callers. The function keeps ownership, so callers must not delete the returned pointer.
    static AccountManager manager;
    return &manager;
}

AccountManager::AccountManager(QObject *parent)
    : QObject(parent)
{
    // Registers the pointer type by name, so that it can be used as an argument in queued signal
    // connections and looked up by that name.
    qRegisterMetaType<AccountState *>("AccountState*");
}

AccountManager::~AccountManager() = default;

// Fills the list from the settings and reports the outcome. An account that cannot be loaded is
// passed over without changing the result, whereas one that is too new turns it into
// AccountsRestoreSuccessWithSkipped.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    Q_UNUSED(alsoRestoreLegacySettings)
    QStringList skipSettingsKeys;
    // One list receives both kinds of keys, since restoring skips them alike. The entries are full
    // group paths as returned by group(), so the comparisons below work only while the settings
    // are positioned at the same depth as when the paths were collected.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName()
                                    << statusName(settings->status());
        return AccountsRestoreFailure;
    }
    // A match here means the whole structure is too new, for instance version 14 against a maximum
    // of 13. No single account is tried then, and the global network configuration is left as it
    // is.
    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        emit accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }
    const QStringList ids = settings->childGroups();
    if (ids.isEmpty()) {
        emit accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : ids) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // Reserves the id so that freeAccountId does not hand it out and a later save does not
            // write over the newer client's group. If group 0 is too new and nothing else is
            // stored, the next new account gets id 1.
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto account = loadAccountHelper(*settings)) {
            // The id has to be in place before registration, because listeners told of the account
            // may save it, and saving uses the id as the group name.
            account->_id = accountId;
            auto *accountState = new AccountState(account);
            // Cookies are restored before registerAccountState, which starts the sign-in, so that
            // the first requests can already send them.
            if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
                jar->restore(account->cookieJarPath());
            }
            registerAccountState(accountState);
            // Reads keys relative to the account's group, so it must run before endGroup below.
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }
    emit accountListInitialized();

    // Runs after the loop because migrateNetworkSettings may copy the global proxy and limit
    // values into the accounts. Cleaning up earlier would take those values away from accounts not
    // yet handled.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

// Sorts what is too new into two lists. A structure version above the maximum yields just the top
// group and ends the check, since the layout below it cannot be relied on. Otherwise the accounts
// are compared one by one. A missing structure version counts as 0 and a missing account version
// as 1, so unversioned entries are accepted.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    const int accountsVersion = settings->value(versionC, 0).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << MaxAccountsVersion;
    if (accountsVersion > MaxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    for (const auto &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > MaxAccountVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

void AccountManager::save(bool saveCredentials)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, MaxAccountsVersion);
    // The const view keeps the loop from detaching the implicitly shared list. Accounts skipped
    // while restoring are not in it, so their groups stay as they are.
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << statusName(settings->status());
}

// Stores a single account, also when the account asks for it through wantsAccountSaved. The false
// passed on means that the credentials are not told to persist their secrets, although their
// entries in the settings map are still written.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << HttpLogger::urlText(newAccountData->url());
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << statusName(settings->status());
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << HttpLogger::urlText(a->account()->url());
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(a->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << statusName(settings->status());
}

// Writes one account relative to the current group. The values go to three places: plain settings
// into the file, the proxy password into the keychain and the cookies into the jar's own file.
// Keychain results arrive in callbacks that only log, so a failure there does not stop the save or
// reach the caller.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, MaxAccountVersion);
    // For a public share link the link itself is stored instead of the server address, because
    // loading passes this value to setUrl and needs it to recreate the same account.
    settings.setValue(urlC, (account->isPublicShareLink() ? account->publicShareLinkUrl() : account->url()).toString());
    settings.setValue(davUserC, account->_davUser);
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->_serverVersion);
    settings.setValue(serverColorC, account->_serverColor);
    settings.setValue(serverTextColorC, account->_serverTextColor);
    settings.setValue(serverHasValidSubscriptionC, account->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(encryptionFingerprintC, account->encryptionCertificateFingerprint());
    settings.setValue(enforceHardwareTokenC, account->enforceUseHardwareTokenEncryption());
    settings.setValue(hardwareTokenDriverPathC, account->encryptionHardwareTokenDriverPath());
    // The key exists only while the check is skipped. Loading takes its absence as false, so
    // removing it restores the normal validation.
    if (account->shouldSkipE2eeMetadataChecksumValidation()) {
        settings.setValue(skipE2eeChecksumC, true);
    } else {
        settings.remove(skipE2eeChecksumC);
    }

    settings.setValue(proxyTypeC, static_cast<int>(account->proxyType()));
    settings.setValue(proxyHostC, account->proxyHostName());
    settings.setValue(proxyPortC, account->proxyPort());
    settings.setValue(proxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(proxyUserC, account->proxyUser());
    settings.setValue(uploadLimitSettingC, static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(downloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(uploadLimitC, account->uploadLimit());
    settings.setValue(downloadLimitC, account->downloadLimit());

    const QString service = Theme::instance()->appName();
    // An empty password deletes the stored entry, otherwise a password the user cleared would be
    // read back on the next start. Accounts without a proxy password take this path on each save,
    // which is why a missing entry is logged at debug level only.
    if (account->proxyPassword().isEmpty()) {
        keychainStore().remove(service, proxyPasswordKey(account), [](const Platform::KeychainReply &reply) {
            if (reply.error == Platform::KeychainReply::NoError) {
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            } else if (reply.error == Platform::KeychainReply::EntryNotFound) {
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            } else {
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << reply.errorString;
            }
        });
    } else {
        keychainStore().write(service, proxyPasswordKey(account), account->proxyPassword().toUtf8(),
                              [](const Platform::KeychainReply &reply) {
                                  if (reply.error == Platform::KeychainReply::NoError) {
                                      qCInfo(lcAccountManager) << "Saved proxy password to keychain";
                                  } else {
                                      qCWarning(lcAccountManager)
                                          << "Failed to save proxy password to keychain" << reply.errorString;
                                  }
                              });
    }

    // Without credentials the stored type, user and credential settings remain untouched.
    // Otherwise the map is written entry by entry, and an invalid value in it marks a setting to
    // be removed.
    if (account->_credentials) {
        if (saveCredentials) {
            account->_credentials->persist();
        }
        for (auto it = account->_settingsMap.cbegin(); it != account->_settingsMap.cend(); ++it) {
            if (it.value().isValid()) {
                settings.setValue(it.key(), it.value());
            } else {
                removeCredentialSetting(settings, it.key());
            }
        }
        // Written after the loop because the map can hold an authType entry too, put there by
        // loading. The type reported by the credentials must win.
        settings.setValue(authTypeC, account->_credentials->authType());
        // Also has to follow the loop, which may have written user from the map. With user set to
        // a and http_user set to b, the file ends up with user b.
        const QVariant httpUser = account->_settingsMap.value(httpUserC);
        if (httpUser.isValid()) {
            settings.setValue(userC, httpUser);
        }
    }

    settings.beginGroup(generalC);
    const auto certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    QByteArray pem;
    for (const auto &cert : certs) {
        // All certificates are joined into one PEM text, which QSslCertificate::fromData splits
        // into a list again when the account is loaded.
        pem += cert.toPem() + '\n';
    }
    // The current list, also an empty one: approvals the user withdrew must not come back.
    if (pem.isEmpty()) {
        settings.remove(caCertsC);
    } else {
        settings.setValue(caCertsC, pem);
    }
    // Returns to the account's group, so that the caller's own endGroup closes the right level.
    settings.endGroup();

    if (auto *manager = account->networkAccessManager()) {
        if (auto *jar = qobject_cast<CookieJar *>(manager->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
            if (!jar->save(account->cookieJarPath())) {
                qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
            }
        }
    }
}

// Builds an account from the current group, or returns null when no URL is stored. The order
// matters: the authentication type is settled first, then the URL, user and credential settings
// are filled in, and only after that are the credentials attached and the proxy password
// requested. The id is left to the caller.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(urlC);
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    AccountPtr account = createAccount();

    QString authType = settings.value(authTypeC).toString();
    // A missing or placeholder type is inferred from the user key that is present, and the first
    // match wins. With http_user in the file the type becomes http, which the next step turns into
    // webflow. If none of the keys exists, the type stays as it was read.
    if (authType == QLatin1String("dummy") || authType.isEmpty()) {
        const QList<QPair<QString, QString>> repairs{ { httpUserC, QStringLiteral("http") },
                                                      { QStringLiteral("shibboleth_shib_user"), QStringLiteral("shibboleth") },
                                                      { QStringLiteral("webflow_user"), QStringLiteral("webflow") } };
        for (const auto &[key, type] : repairs) {
            if (settings.contains(key)) {
                authType = type;
                break;
            }
        }
    }

    account->setUrl(QUrl(urlConfig.toString()));

    // Accounts of type http continue as webflow. The settings are copied under the new prefix in
    // memory: http_user loses its first five characters and becomes webflow_user. The file gets
    // the new keys at the next save.
    if (authType == QLatin1String("http")) {
        authType = QStringLiteral("webflow");
        account->_settingsMap.insert(authTypeC, authType);
        for (const auto &key : settings.childKeys()) {
            if (key.startsWith(QLatin1String("http_"))) {
                account->_settingsMap.insert(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
            }
        }
    }

    qCInfo(lcAccountManager) << "Account for" << HttpLogger::urlText(account->url()) << "using auth type" << authType;

    account->_serverVersion = settings.value(serverVersionC).toString();
    account->_serverColor = settings.value(serverColorC).value<QColor>();
    account->_serverTextColor = settings.value(serverTextColorC).value<QColor>();
    account->_serverHasValidSubscription = settings.value(serverHasValidSubscriptionC, false).toBool();
    account->_enterpriseUpdateChannel =
        UpdateChannel::fromString(settings.value(desktopEnterpriseChannelC, UpdateChannel::Invalid.toString()).toString());
    account->_skipE2eeMetadataChecksumValidation = settings.value(skipE2eeChecksumC, false).toBool();
    account->setEnforceUseHardwareTokenEncryption(settings.value(enforceHardwareTokenC, false).toBool());
    account->setEncryptionHardwareTokenDriverPath(settings.value(hardwareTokenDriverPathC).toString());
    account->_davUser = settings.value(davUserC).toString();

    account->_settingsMap.insert(userC, settings.value(userC));
    account->setDavDisplayName(settings.value(displayNameC, QString()).toString());

    const QString authTypePrefix = authType + QLatin1Char('_');
    // Copies the settings of the chosen type only. For an account converted from http this pass
    // comes second, so a webflow_ value already in the file replaces the one copied from its http_
    // counterpart.
    for (const auto &key : settings.childKeys()) {
        if (key.startsWith(authTypePrefix)) {
            account->_settingsMap.insert(key, settings.value(key));
        }
    }

    // Attached once the settings map is complete, so that the stored values of this authentication
    // type are there for lookups from now on.
    account->setCredentials(CredentialsFactory::create(authType));

    account->setUploadLimitSetting(loadLimitSetting(settings, uploadLimitSettingC, "Upload"));
    account->setDownloadLimitSetting(loadLimitSetting(settings, downloadLimitSettingC, "Download"));
    account->setUploadLimit(settings.value(uploadLimitC, 0).toInt());
    account->setDownloadLimit(settings.value(downloadLimitC, 0).toInt());

    // While settings are being taken over from the unbranded client, the password is still filed
    // under that client's name. Saving always writes it under the current application name.
    const QString service = ConfigFile().isUnbrandedToBrandedMigrationInProgress() ? ConfigFile::unbrandedAppName()
                                                                                  : Theme::instance()->appName();
    // The answer may arrive after this function has returned, so the account can be in use before
    // its proxy password is set. The lambda captures the shared pointer by value, which keeps the
    // account alive until then.
    keychainStore().read(service, proxyPasswordKey(account), [account](const Platform::KeychainReply &reply) {
        if (reply.error != Platform::KeychainReply::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << reply.errorString;
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        account->setProxyPassword(QString::fromUtf8(reply.data));
    });

    account->setEncryptionCertificateFingerprint(settings.value(encryptionFingerprintC).toByteArray());

    settings.beginGroup(generalC);
    // A missing entry gives empty data and therefore an empty list, which is set like any other.
    const auto certs = QSslCertificate::fromData(settings.value(caCertsC).toByteArray(), QSsl::Pem);
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();

    return account;
}

// Settles the proxy and transfer limits of a restored account, taking over global values where the
// account still depends on them. The settings are const here, so the outcome reaches the file only
// when the account is saved next.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    bool typeOk = false;
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(proxyTypeC).toInt(&typeOk));
    // A missing or non-numeric type counts as DefaultProxy, which is also the value that lets the
    // global proxy be taken over below.
    if (!typeOk) {
        proxyType = QNetworkProxy::DefaultProxy;
    }
    QString proxyHost = settings.value(proxyHostC).toString();
    int proxyPort = settings.value(proxyPortC).toInt();
    bool proxyNeedsAuth = settings.value(proxyNeedsAuthC).toBool();
    QString proxyUser = settings.value(proxyUserC).toString();

    ConfigFile config;
    // All five proxy values are replaced together, so a global host is never combined with the
    // account's own port or user. Outside a migration, DefaultProxy is kept with the account's
    // values.
    if (proxyType == QNetworkProxy::DefaultProxy && config.isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(config.proxyType());
        proxyHost = config.proxyHostName();
        proxyPort = config.proxyPort();
        proxyNeedsAuth = config.proxyNeedsAuth();
        proxyUser = config.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHost);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const auto globalUploadSetting = static_cast<LimitSetting>(config.useUploadLimit());
    const auto globalDownloadSetting = static_cast<LimitSetting>(config.useDownloadLimit());
    // The fallback for a missing key is what the account already holds from loadAccountHelper, so
    // an absent entry changes nothing.
    auto uploadSetting = static_cast<LimitSetting>(
        settings.value(uploadLimitSettingC, static_cast<int>(account->uploadLimitSetting())).toInt());
    int uploadLimit = settings.value(uploadLimitC, account->uploadLimit()).toInt();
    auto downloadSetting = static_cast<LimitSetting>(
        settings.value(downloadLimitSettingC, static_cast<int>(account->downloadLimitSetting())).toInt());
    int downloadLimit = settings.value(downloadLimitC, account->downloadLimit()).toInt();

    // The setting and its amount are taken from the global configuration as a pair. Upload and
    // download are decided separately, so one can be inherited while the other remains the
    // account's own.
    if (uploadSetting == LimitSetting::LegacyGlobalLimit) {
        uploadSetting = globalUploadSetting;
        uploadLimit = config.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == LimitSetting::LegacyGlobalLimit) {
        downloadSetting = globalDownloadSetting;
        downloadLimit = config.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting
                                  << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != LimitSetting::NoLimit) {
        account->setUploadLimitSetting(uploadSetting);
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != LimitSetting::NoLimit) {
        account->setDownloadLimitSetting(downloadSetting);
        account->setDownloadLimit(downloadLimit);
    }
}

AccountStatePtr AccountManager::account(const QString &name)
{
    const auto it = std::find_if(_accounts.cbegin(), _accounts.cend(),
                                 [&name](const AccountStatePtr &state) { return state->account()->displayName() == name; });
    return it == _accounts.cend() ? AccountStatePtr() : *it;
}

AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        // The port takes part only if the id contains a colon. For user@host:8443 the account's
        // port 8443 gives the suffix :8443 and the two match. An id without a port matches that
        // user and host whatever the account's port is, and the first such account is returned.
        const int port = id.split(QLatin1Char(':')).size() > 1 ? account->url().port() : -1;
        const QString portText = port > 0 && port != 80 && port != 443 ? QStringLiteral(":%1").arg(port) : QString();
        const QString candidate =
            account->davUser() + QLatin1Char('@') + account->url().host(QUrl::FullyDecoded) + portText;
        if (candidate == id) {
            return state;
        }
    }
    return {};
}

AccountStatePtr AccountManager::existingAccount(const QUrl &url, const QString &user) const
{
    // An empty name must not get as far as the comparison, where it would match an account whose
    // user id is not known yet.
    if (user.isEmpty()) {
        return {};
    }
    // Reduces an address to the parts that identify a server. Upper-case host letters, an explicit
    // default port and a trailing slash make no difference: Host with https and path /cloud/ gives
    // host, 443, /cloud, the same as host with port 443 and path /cloud. The path stays
    // case-sensitive, and the scheme counts only through its default port.
    const auto server = [](const QUrl &address) {
        const int defaultPort = address.scheme() == QLatin1String("https") ? 443 : 80;
        const QString path
            = address.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).path(QUrl::FullyDecoded);
        return std::make_tuple(address.host(QUrl::FullyDecoded).toLower(), address.port(defaultPort), path);
    };
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        if (server(account->url()) == server(url)
            && (account->davUser() == user || account->userFromCredentials() == user)) {
            return state;
        }
    }
    return {};
}

AccountPtr AccountManager::createAccount()
{
    AccountPtr account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    // The connection is direct because the proxy credentials have to be filled in before the
    // signal returns. With a queued delivery the request would go on without them.
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
            &ProxyAuthHandler::handleProxyAuthenticationRequired, Qt::DirectConnection);
    connect(account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    return account;
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    const QString id = newAccount->id();
    // An id the account brings along is kept if it is free. An empty, used or reserved one is
    // replaced before registration, so two accounts never share a settings group.
    if (id.isEmpty() || !isAccountIdFree(id)) {
        newAccount->_id = freeAccountId();
    }
    auto *newAccountState = new AccountState(newAccount);
    registerAccountState(newAccountState);
    // The size is checked after registration, so 1 means that this account is the first in the
    // list. Listeners therefore receive accountAdded before accountListInitialized.
    if (_accounts.size() == 1) {
        emit accountListInitialized();
    }
    return newAccountState;
}

// The list's smart pointer takes over the raw state passed in, so the caller must not delete it.
// The connections come first so that a save requested during the sign-in is not lost, and
// accountAdded comes last, when the account is listed and the shared configuration is up to date.
void AccountManager::registerAccountState(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);
    _accounts.append(AccountStatePtr(accountState));
    accountState->retrySignIn();
    refreshSubscriptionFlag();
    refreshEnterpriseChannel();
    emit accountAdded(accountState);
}

bool AccountManager::isAccountIdFree(const QString &id) const
{
    return !_additionalBlockedAccountIds.contains(id)
        && std::none_of(_accounts.cbegin(), _accounts.cend(),
                        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Returns the lowest free number. With 0 and 2 in use and 1 reserved the result is 3. The ids of
// deleted accounts are handed out again, so deletion must clear what is stored under them.
QString AccountManager::freeAccountId() const
{
    for (int n = 0;; ++n) {
        const QString id = QString::number(n);
        if (isAccountIdFree(id)) {
            return id;
        }
    }
}

void AccountManager::deleteAccount(AccountState *account, AppPassword appPassword)
{
    // A state that is not in the list, for instance one already deleted, ends the call without
    // touching storage or emitting signals.
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
                                 [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end()) {
        return;
    }
    // Holds the state until the end of the function. Erasing it from the list could otherwise
    // destroy it while the raw pointer is still used below and passed to the signals.
    const AccountStatePtr keep = *it;
    _accounts.erase(it);

    const AccountPtr acc = account->account();
    // The app password is revoked first, while the credentials still know it; after a remote
    // wipe the server removes it itself once told that the wipe is done.
    if (appPassword == AppPassword::Revoke && !acc->isRemoteWipeRequested_HACK()) {
        revokeAppPassword(acc);
    }
    // The credentials then delete every secret they keep, client certificate and key included.
    acc->setBeingRemoved();
    if (auto *creds = acc->credentials()) {
        creds->forgetSensitiveData();
    }
    QFile::remove(acc->cookieJarPath());

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Removes the account's group with its General sub-group, and with it the approved
    // certificates.
    settings->remove(acc->id());
    settings->sync();

    keychainStore().remove(Theme::instance()->appName(), proxyPasswordKey(acc), [](const Platform::KeychainReply &reply) {
        // A missing entry is the normal case for an account that had no proxy password, so only
        // other errors are reported.
        if (reply.error != Platform::KeychainReply::NoError && reply.error != Platform::KeychainReply::EntryNotFound) {
            qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << reply.errorString;
        }
    });

    acc->e2e()->forgetSensitiveData();

    // Both refreshes go through the list, which no longer holds this account, so its subscription
    // and channel stop counting.
    refreshSubscriptionFlag();
    refreshEnterpriseChannel();

    // Announced last, when the stored data is gone. The pointer is guaranteed only during these
    // calls, so a receiver that needs the state for longer must hold a reference of its own.
    emit accountSyncConnectionRemoved(account);
    emit accountRemoved(account);
}

// Requests the revocation without waiting for the answer. The user is told when there is no
// account left to send the request with, or when the server answers with anything but 200. The
// account name and advice are prepared up front and copied into the callback, because the removed
// account may be gone when the answer comes.
void AccountManager::revokeAppPassword(const AccountPtr &account)
{
    const QString name = account->userIdAtHostWithPort();
    const QString revokeYourself = tr("Revoke it in the security settings of your account on the server.");
    AccountPtr revoking = account;
    // A browser sign-in's request goes through an account of its own, which nothing done to
    // the removed one cuts off; other credentials send it at once, before they forget.
    if (const auto *webFlow = qobject_cast<const WebFlowCredentials *>(account->credentials())) {
        revoking = webFlow->revokingAccount();
    }
    if (!revoking) {
        qCWarning(lcAccountManager) << "The app password of" << name << "is not revoked: it is not known any more";
        emit appPasswordNotRevoked(
            tr("The app password of %1 is not known any more and could not be revoked. %2").arg(name, revokeYourself));
        return;
    }
    // The account logs the server's answer.
    connect(revoking.data(), &Account::appTokenDeleted, this, [this, name, revokeYourself](int httpCode) {
        if (httpCode != 200) {
            emit appPasswordNotRevoked(
                tr("The server did not revoke the app password of %1. %2").arg(name, revokeYourself));
        }
    });
    // Sent only after the handler is connected, so that no answer can be missed.
    revoking->deleteAppToken();
}

void AccountManager::shutdown()
{
    // The member list is emptied first, so listeners that ask for the accounts during the signals
    // find none. The local list keeps the states alive until the loop is done. Nothing is deleted
    // from the settings, so the accounts can be restored on the next start.
    const auto accounts = std::exchange(_accounts, {});
    for (const auto &state : accounts) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    // Emitting the change signal only for a real change keeps property bindings from triggering
    // one another endlessly.
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    emit forceLegacyImportChanged();
}

void AccountManager::refreshSubscriptionFlag() const
{
    // An empty list gives false, so deleting the last subscribed account also clears the flag in
    // the configuration.
    const bool anySubscribed = std::any_of(_accounts.cbegin(), _accounts.cend(), [](const AccountStatePtr &state) {
        return state->account()->serverHasValidSubscription();
    });
    ConfigFile().setServerHasValidSubscription(anySubscribed);
}

void AccountManager::refreshEnterpriseChannel() const
{
    // Invalid is the starting point and is what gets written when no account has a valid
    // subscription. The channel of an unsubscribed account is ignored even if one is set.
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        if (account->serverHasValidSubscription()) {
            channel = UpdateChannel::mostStable(channel, account->enterpriseUpdateChannel());
        }
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

} // namespace TDC
