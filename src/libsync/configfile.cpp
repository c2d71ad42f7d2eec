#include "configfile.h"

#include "asserts.h"
#include "filesystembase.h"
#include "installlayout.h"
#include "keychainchunk.h"
#include "keychainscope.h"
#include "theme.h"
#include "updatechannel.h"
#include "userexcludelist.h"
#include "utility.h"
#include "utility_win.h"
#include "version.h"
#include "vorel_exclude.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QOperatingSystemVersion>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVersionNumber>

namespace TDC {

Q_LOGGING_CATEGORY(lcConfigFile, "cirrane.sync.configfile", QtInfoMsg)

namespace {

using namespace std::chrono_literals;

const auto remotePollIntervalC = QStringLiteral("remotePollInterval");
const auto forceSyncIntervalC = QStringLiteral("forceSyncInterval");
const auto fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
const auto notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
const auto updateCheckIntervalC = QStringLiteral("updateCheckInterval");
const auto autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
const auto skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
const auto newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
const auto useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
const auto notifyExistingFoldersOverLimitC = QStringLiteral("notifyExistingFoldersOverLimit");
const auto stopSyncingExistingFoldersOverLimitC = QStringLiteral("stopSyncingExistingFoldersOverLimit");
const auto confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
const auto moveToTrashC = QStringLiteral("moveToTrash");
const auto clientVersionC = QStringLiteral("clientVersion");
const auto clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
const auto geometryC = QStringLiteral("geometry");
const auto proxyTypeC = QStringLiteral("Proxy/type");
const auto proxyPassC = QStringLiteral("Proxy/pass");
const auto certificatePasswdC = QStringLiteral("http_certificatePasswd");
const auto updateChannelC = QStringLiteral("updateChannel");
const auto desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const auto serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const auto updateSegmentC = QStringLiteral("updateSegment");
const auto excludeFileNameC = QStringLiteral("sync-exclude.lst");
const auto legacyExcludeFileNameC = QStringLiteral("exclude.lst");
const auto unbrandedAppNameC = QStringLiteral("Cirrane");

constexpr auto defaultRemotePollInterval = 30s;
constexpr auto minimumRemotePollInterval = 5s;
constexpr auto minimumNotificationRefreshInterval = 1min;
constexpr auto minimumUpdateCheckInterval = 5min;

// Copies the files of a folder, then its subfolders depth first, never replacing a
// file; stops at the first failure.
bool copyFolder(const QString &source, const QString &target)
{
    const QDir sourceDir(source);
    for (const QString &name : sourceDir.entryList(QDir::Files)) {
        if (!QFile::copy(sourceDir.filePath(name), QDir(target).filePath(name))) {
            return false;
        }
    }
    for (const QString &name : sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString subTarget = QDir(target).filePath(name);
        if (!QDir().mkpath(subTarget) || !copyFolder(sourceDir.filePath(name), subTarget)) {
            return false;
        }
    }
    return true;
}

// A settings key below a registry key: a group is a subkey, the key a value name.
QVariant registryValue(const HKEY &root, const QString &baseKey, const QString &group, const QString &key)
{
    const QString path = group.isEmpty() ? key : group + QLatin1Char('/') + key;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return Utility::registryGetKeyValue(root, baseKey, path);
    }
    QString subKey = path.left(slash);
    subKey.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return Utility::registryGetKeyValue(root, baseKey + QLatin1Char('\\') + subKey, path.mid(slash + 1));
}

} // namespace

QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::NotStarted;

QString ConfigFile::unbrandedAppName()
{
    return unbrandedAppNameC;
}

ConfigFile::ConfigFile()
{
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
}

QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty()) {
        const QString newLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!QFileInfo(newLocation).isDir()) {
            const QString oldLocation = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            if (QFileInfo(oldLocation).isDir() && QDir().mkpath(newLocation)) {
                copyFolder(oldLocation, newLocation);
            }
        }
        _confDir = newLocation;
    }
    return Utility::trailingSlashPath(_confDir);
}

void ConfigFile::makePrivate() const
{
    const QString folder = configPath();
    if (!FileSystem::makePrivateFolder(folder) || !FileSystem::makePrivateFile(configFile())) {
        qCWarning(lcConfigFile) << "Could not make the configuration folder private:" << folder;
        return;
    }
    // Only the program's own files: a folder given with --confdir may hold others too.
    static const QStringList ownFiles = {QStringLiteral("*.cfg"), QStringLiteral("*.db"), QStringLiteral("*.db-*"),
                                         QStringLiteral("*_sync.log*"), QStringLiteral("*.lst")};
    for (const QFileInfo &file : QDir(folder).entryInfoList(ownFiles, QDir::Files | QDir::Hidden | QDir::System)) {
        FileSystem::makePrivate(file.filePath());
    }
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

bool ConfigFile::setConfDir(const QString &value)
{
    if (value.isEmpty()) {
        return false;
    }
    QFileInfo info(value);
    if (!info.exists()) {
        FileSystem::makePrivateFolder(value);
        info.refresh();
    }
    if (info.exists() && info.isDir()) {
        _confDir = info.absoluteFilePath();
        setKeychainConfigurationFolder(_confDir);
        qCInfo(lcConfigFile) << "Using custom config dir " << _confDir;
        return true;
    }
    return false;
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath)
{
    if (_discoveredLegacyConfigPath != discoveredLegacyConfigPath) {
        _discoveredLegacyConfigPath = discoveredLegacyConfigPath;
    }
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

QString ConfigFile::registryVendorAppKey(const QString &prefix) const
{
    const QString app = isUnbrandedToBrandedMigrationInProgress() ? unbrandedAppNameC : Theme::instance()->appName();
    return prefix + QStringLiteral(APPLICATION_VENDOR "\\") + app;
}

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    const QVariant machineDefault =
        registryValue(HKEY_LOCAL_MACHINE, registryVendorAppKey(QStringLiteral("Software\\")), group, param);
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(param, machineDefault.isValid() ? machineDefault : defaultValue);
}

QVariant ConfigFile::getPolicySetting(const QString &setting, const QVariant &defaultValue) const
{
    const QString policyKey = registryVendorAppKey(QStringLiteral("Software\\Policies\\"));
    for (const HKEY &root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const QVariant policy = registryValue(root, policyKey, QString(), setting);
        if (policy.isValid()) {
            return policy;
        }
    }
    return defaultValue;
}

QVariant ConfigFile::getValueWithPolicy(const QString &param, const QVariant &defaultValue) const
{
    return getPolicySetting(param, getValue(param, QString(), defaultValue));
}

QVariant ConfigFile::readValue(const QString &key, const QVariant &defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

void ConfigFile::writeValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.setValue(key, value);
    settings.sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.contains(key);
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // Not cached: the configuration folder may change (--confdir) after the first call.
    auto settings = std::make_unique<QSettings>(ConfigFile().configFile(), QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    QString versionString = clientVersionString();
    if (!versionString.isEmpty()) {
        versionString.prepend(QLatin1Char('_'));
    }
    const QString target = QStringLiteral("%1.backup_%2%3")
                               .arg(source, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")),
                                    versionString);
    if (!QFile::copy(source, target)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
        return QString();
    }
    return target;
}

bool ConfigFile::hasVersionChanged() const
{
    return QVersionNumber::fromString(clientVersionString())
        != QVersionNumber::fromString(Theme::instance()->version());
}

bool ConfigFile::isUpgrade() const
{
    return QVersionNumber::fromString(Theme::instance()->version())
        > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return QVersionNumber::fromString(clientPreviousVersionString())
        > QVersionNumber::fromString(Theme::instance()->version());
}

bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phase > _migrationPhase) {
        _migrationPhase = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    return _migrationPhase != NotStarted && _migrationPhase != Finished;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != unbrandedAppNameC;
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return _migrationPhase == SettingUpFolders && Theme::instance()->appName() != unbrandedAppNameC
        && !_discoveredLegacyConfigPath.isEmpty();
}

void ConfigFile::cleanUpdaterConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Updater"));
    for (const auto key : {"autoUpdateAttempted", "updateTargetVersion", "updateTargetVersionString", "updateAvailable"}) {
        settings.remove(QLatin1String(key));
    }
    settings.sync();
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    for (const auto key : {"BWLimit/useUploadLimit", "BWLimit/useDownloadLimit", "BWLimit/uploadLimit",
                           "BWLimit/downloadLimit"}) {
        settings.remove(QLatin1String(key));
    }
    settings.sync();
}

void ConfigFile::removeFileProviderDomainMapping()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(QStringLiteral("FileProviderDomainUuids"));
    settings.remove(QStringLiteral("FileProviderAccountIds"));
    settings.sync();
}

// Exclude lists

QString ConfigFile::excludeFile(Scope scope) const
{
    QString folder;
    switch (scope) {
    case SystemScope:
        return excludeFileFromSystem();
    case UserScope:
        folder = configPath();
        break;
    case LegacyScope:
        // Without a known legacy folder there is no legacy list: an empty folder would
        // be the working folder of the process.
        if (_discoveredLegacyConfigPath.isEmpty()) {
            return QString();
        }
        folder = _discoveredLegacyConfigPath;
        break;
    }
    QFileInfo info(folder, excludeFileNameC);
    if (!info.isReadable()) {
        info.setFile(folder, legacyExcludeFileNameC);
    }
    if (!info.isReadable()) {
        info.setFile(folder, excludeFileNameC);
    }
    return info.absoluteFilePath();
}

QString ConfigFile::excludeFileFromSystem()
{
    return InstallLayout::ofRunningProgram().systemExcludeFile();
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile config;
    const QString systemList = config.excludeFile(SystemScope);
    const QString userList = config.excludeFile(UserScope);
    const QString legacyList = config.excludeFile(LegacyScope);

    // The system list (the shipped one or an administrator's in its place) applies always, read
    // anew at each run; the user's list holds only what the user added. Folders call this at
    // every run, hence the quiet log.
    qCDebug(lcConfigFile) << "Adding system ignore list to vorel:" << systemList;
    excludedFiles.addExcludeFilePath(systemList);

    if (!QFile::exists(userList) && !legacyList.isEmpty() && QFile::exists(legacyList)
        && QFile::copy(legacyList, userList)) {
        qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
    }
    if (!QFile::exists(userList)) {
        qCDebug(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        return;
    }
    UserExcludeList::removeSystemLines(userList, systemList);
    qCDebug(lcConfigFile) << "Adding user defined ignore list to vorel:" << userList;
    // Also under its older name "exclude.lst" the user's list applies to the whole folder.
    excludedFiles.addFolderExcludeFilePath(userList);
}

// Scheduling and sync behaviour

std::chrono::milliseconds ConfigFile::readInterval(const QString &key, const QString &connection,
                                                   std::chrono::milliseconds defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    return std::chrono::milliseconds(settings.value(key, qlonglong(defaultValue.count())).toLongLong());
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    const auto interval = readInterval(remotePollIntervalC, connection, defaultRemotePollInterval);
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to"
                                << std::chrono::milliseconds(defaultRemotePollInterval).count();
        return defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    storeData(connection, remotePollIntervalC, qlonglong(interval.count()));
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval = readInterval(forceSyncIntervalC, connection, 2h);
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to"
                                << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    return readInterval(fullLocalDiscoveryIntervalC, QString(), 1h);
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = readInterval(notificationRefreshIntervalC, connection, minimumNotificationRefreshInterval);
    if (interval < minimumNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return minimumNotificationRefreshInterval;
    }
    return interval;
}

QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const qint64 value =
        getValueWithPolicy(newBigFolderSizeLimitC, Theme::instance()->newBigFolderSizeLimit()).toLongLong();
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    return {use, qMax<qint64>(0, value)};
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    writeValue(newBigFolderSizeLimitC, mbytes);
    writeValue(useNewBigFolderSizeLimitC, isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getValueWithPolicy(useNewBigFolderSizeLimitC, false).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getValueWithPolicy(notifyExistingFoldersOverLimitC, false).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    writeValue(notifyExistingFoldersOverLimitC, notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    return getValueWithPolicy(stopSyncingExistingFoldersOverLimitC, notifyExistingFoldersOverLimit()).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    writeValue(stopSyncingExistingFoldersOverLimitC, stopSyncing);
}

bool ConfigFile::confirmExternalStorage() const
{
    return getValueWithPolicy(confirmExternalStorageC, false).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm)
{
    writeValue(confirmExternalStorageC, confirm);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(moveToTrashC, QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    writeValue(moveToTrashC, enable);
}

int ConfigFile::deleteFilesThreshold() const
{
    return readValue(QStringLiteral("deleteFilesThreshold"), 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    writeValue(QStringLiteral("deleteFilesThreshold"), thresholdFileCount);
}

bool ConfigFile::promptDeleteFiles() const
{
    return readValue(QStringLiteral("promptDeleteAllFiles"), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    writeValue(QStringLiteral("promptDeleteAllFiles"), promptDeleteFiles);
}

bool ConfigFile::isVfsEnabled() const
{
    return readValue(QStringLiteral("isVfsEnabled"), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    writeValue(QStringLiteral("isVfsEnabled"), enabled);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    const bool defaultValue = QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10;
    return readValue(QStringLiteral("showInExplorerNavigationPane"), defaultValue).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    writeValue(QStringLiteral("showInExplorerNavigationPane"), show);
}

// Transfers

qint64 ConfigFile::chunkSize() const
{
    return readValue(QStringLiteral("chunkSize"), 100LL * 1024 * 1024).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    return readValue(QStringLiteral("minChunkSize"), 5LL * 1024 * 1024).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return readValue(QStringLiteral("maxChunkSize"), 20LL * 1024 * 1024).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    return std::chrono::milliseconds(readValue(QStringLiteral("targetChunkUploadDuration"), 60000).toLongLong());
}

// Network

QString ConfigFile::keychainProxyPasswordKey() const
{
    return QStringLiteral("proxy-password");
}

QString ConfigFile::keychainCertificatePasswordKey() const
{
    return QStringLiteral("client-certificate-password");
}

void ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user,
                              const QString &pass)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(proxyTypeC, proxyType);
    if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
        settings.setValue(QStringLiteral("Proxy/host"), host);
        settings.setValue(QStringLiteral("Proxy/port"), port);
        settings.setValue(QStringLiteral("Proxy/needsAuth"), needsAuth);
        settings.setValue(QStringLiteral("Proxy/user"), user);
        if (pass.isEmpty()) {
            settings.remove(proxyPassC);
            KeychainChunk::DeleteJob(keychainProxyPasswordKey()).exec();
        } else if (KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8()).exec()) {
            settings.remove(proxyPassC);
        }
    }
    settings.sync();
}

int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return QNetworkProxy::DefaultProxy;
    }
    return getValue(proxyTypeC).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(QStringLiteral("Proxy/host")).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(QStringLiteral("Proxy/port")).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QStringLiteral("Proxy/needsAuth")).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(QStringLiteral("Proxy/user")).toString();
}

QString ConfigFile::proxyPassword() const
{
    const QString password = QString::fromUtf8(QByteArray::fromBase64(getValue(proxyPassC).toByteArray()));
    return keychainSecret(keychainProxyPasswordKey(), password, {proxyPassC}, "Migrated proxy password to keychain");
}

QString ConfigFile::keychainSecret(const QString &keychainKey, const QString &fileValue, const QStringList &fileKeys,
                                   const char *migratedText) const
{
    if (fileValue.isEmpty()) {
        KeychainChunk::ReadJob job(keychainKey);
        return job.exec() ? job.textData() : QString();
    }
    // A secret an older version kept in the file: move it to the keychain.
    if (KeychainChunk::WriteJob(keychainKey, fileValue.toUtf8()).exec()) {
        removeFileKeys(fileKeys);
        qCInfo(lcConfigFile) << migratedText;
    }
    return fileValue;
}

void ConfigFile::removeFileKeys(const QStringList &keys) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    for (const QString &key : keys) {
        settings.remove(key);
    }
}

int ConfigFile::useUploadLimit() const
{
    return getValue(QStringLiteral("BWLimit/useUploadLimit"), QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int value)
{
    writeValue(QStringLiteral("BWLimit/useUploadLimit"), value);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QStringLiteral("BWLimit/useDownloadLimit"), QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int value)
{
    writeValue(QStringLiteral("BWLimit/useDownloadLimit"), value);
}

int ConfigFile::uploadLimit() const
{
    return getValue(QStringLiteral("BWLimit/uploadLimit"), QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    writeValue(QStringLiteral("BWLimit/uploadLimit"), kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(QStringLiteral("BWLimit/downloadLimit"), QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    writeValue(QStringLiteral("BWLimit/downloadLimit"), kbytes);
}

int ConfigFile::timeout() const
{
    return readValue(QStringLiteral("timeout"), 300).toInt();
}

bool ConfigFile::forceLoginV2() const
{
    return getValue(QStringLiteral("forceLoginV2"), QString(), false).toBool();
}

void ConfigFile::setForceLoginV2(bool enabled)
{
    writeValue(QStringLiteral("forceLoginV2"), enabled);
}

// Updates

bool ConfigFile::getConnectionSwitch(const QString &key, const QString &connection, bool defaultValue) const
{
    const QVariant groupValue = getValue(key, connectionGroup(connection), defaultValue);
    return getPolicySetting(key, getValue(key, QString(), groupValue)).toBool();
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return getConnectionSwitch(autoUpdateCheckC, connection, true);
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    storeData(connection, autoUpdateCheckC, autoCheck);
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return getConnectionSwitch(skipUpdateCheckC, connection, false);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    storeData(connection, skipUpdateCheckC, skip);
}

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval = readInterval(updateCheckIntervalC, connection, 10h);
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minimumUpdateCheckInterval;
    }
    return interval;
}

QStringList ConfigFile::validUpdateChannels() const
{
    if (Theme::instance()->isBranded()) {
        return {UpdateChannel::defaultUpdateChannel().toString()};
    }
    const auto &channels = serverHasValidSubscription() ? UpdateChannel::enterpriseUpdateChannelsList()
                                                        : UpdateChannel::defaultUpdateChannelList();
    QStringList names;
    for (const auto &channel : channels) {
        names.append(channel.toString());
    }
    return names;
}

QString ConfigFile::defaultUpdateChannel() const
{
    const bool branded = Theme::instance()->isBranded();
    const QStringList validChannels = validUpdateChannels();
    if (serverHasValidSubscription() && !branded) {
        const QString enterpriseChannel = desktopEnterpriseChannel();
        if (validChannels.contains(enterpriseChannel)) {
            qCInfo(lcConfigFile) << "Default update channel is" << enterpriseChannel
                                 << "because that is the desktop enterprise channel returned by the server.";
            return enterpriseChannel;
        }
    }
    const QString suffix = Theme::instance()->versionSuffix();
    if (!branded && validChannels.contains(suffix)) {
        qCInfo(lcConfigFile) << "Default update channel is" << suffix
                             << "because of the version suffix of the current client.";
        return suffix;
    }
    const QString channel = UpdateChannel::defaultUpdateChannel().toString();
    qCInfo(lcConfigFile) << "Default update channel is" << channel;
    return channel;
}

QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded()) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }
    auto channel = UpdateChannel::fromString(readValue(updateChannelC, defaultUpdateChannel()).toString());
    if (serverHasValidSubscription()) {
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    }
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const QStringList validChannels = validUpdateChannels();
    if (!validChannels.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept"
                                << validChannels << ". Ignoring.";
        return;
    }
    writeValue(updateChannelC, channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return readValue(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    writeValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    return readValue(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    writeValue(serverHasValidSubscriptionC, valid);
}

int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    int segment = settings.value(updateSegmentC, -1).toInt();
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        settings.setValue(updateSegmentC, segment);
    }
    return segment;
}

// Notifications and appearance

bool ConfigFile::optionalServerNotifications() const
{
    return readValue(QStringLiteral("optionalServerNotifications"), true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    writeValue(QStringLiteral("optionalServerNotifications"), show);
}

bool ConfigFile::showChatNotifications() const
{
    return readValue(QStringLiteral("showChatNotifications"), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    writeValue(QStringLiteral("showChatNotifications"), show);
}

bool ConfigFile::showCallNotifications() const
{
    return readValue(QStringLiteral("showCallNotifications"), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    writeValue(QStringLiteral("showCallNotifications"), show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return readValue(QStringLiteral("showQuotaWarningNotifications"), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    writeValue(QStringLiteral("showQuotaWarningNotifications"), show);
}

bool ConfigFile::monoIcons() const
{
    return readValue(QStringLiteral("monoIcons"), false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    writeValue(QStringLiteral("monoIcons"), useMonoIcons);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), QString(), false).toBool();
}

bool ConfigFile::showExperimentalOptions() const
{
    return readValue(QStringLiteral("showExperimentalOptions"), false).toBool();
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), QString(), false).toBool();
}

QString ConfigFile::language() const
{
    return readValue(QStringLiteral("language")).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    writeValue(QStringLiteral("language"), language);
}

uint ConfigFile::lastSelectedAccount() const
{
    return readValue(QStringLiteral("lastSelectedAccount"), 0).toUInt();
}

void ConfigFile::setLastSelectedAccount(uint accountIndex)
{
    writeValue(QStringLiteral("lastSelectedAccount"), accountIndex);
}

bool ConfigFile::sendData() const
{
    return getValue(QStringLiteral("sendData"), QString(), false).toBool();
}

void ConfigFile::setSendData(bool sendData)
{
    writeValue(QStringLiteral("sendData"), sendData);
}

bool ConfigFile::launchOnSystemStartup() const
{
    return readValue(QStringLiteral("launchOnSystemStartup"), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    writeValue(QStringLiteral("launchOnSystemStartup"), autostart);
}

QString ConfigFile::analyticsMeasurementId() const
{
    return getValue(QStringLiteral("analyticsMeasurementId"), QString(), QStringLiteral("G-QK4M7TXB2R")).toString();
}

void ConfigFile::setAnalyticsMeasurementId(const QString &id)
{
    writeValue(QStringLiteral("analyticsMeasurementId"), id);
}

QString ConfigFile::analyticsCollectorHost() const
{
    return getValue(QStringLiteral("analyticsCollectorHost"), QString(), QStringLiteral("www.google-analytics.com")).toString();
}

void ConfigFile::setAnalyticsCollectorHost(const QString &host)
{
    writeValue(QStringLiteral("analyticsCollectorHost"), host);
}

QByteArray ConfigFile::analyticsClientIdSalt()
{
    const auto key = QStringLiteral("analyticsClientIdSalt");
    auto salt = QByteArray::fromBase64(readValue(key).toByteArray());
    if (salt.size() < 16) {
        salt.resize(32);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                             reinterpret_cast<quint32 *>(salt.data() + salt.size()));
        writeValue(key, salt.toBase64());
    }
    return salt;
}

void ConfigFile::storeGeometry(const QString &objectName, const QByteArray &state)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(objectName);
    settings.setValue(geometryC, state);
    settings.sync();
}

QByteArray ConfigFile::storedGeometry(const QString &objectName) const
{
    return getValue(geometryC, objectName).toByteArray();
}

// Logging

QString ConfigFile::logDir() const
{
    return readValue(QStringLiteral("logDir"), QString(configPath() + QStringLiteral("/logs"))).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    writeValue(QStringLiteral("logDir"), dir);
}

int ConfigFile::logExpire() const
{
    return readValue(QStringLiteral("logExpire"), 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    writeValue(QStringLiteral("logExpire"), hours);
}

bool ConfigFile::logFlush() const
{
    return readValue(QStringLiteral("logFlush"), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    writeValue(QStringLiteral("logFlush"), enabled);
}

bool ConfigFile::logDebug() const
{
    return readValue(QStringLiteral("logDebug"), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    writeValue(QStringLiteral("logDebug"), enabled);
}

bool ConfigFile::automaticLogDir() const
{
    return readValue(QStringLiteral("logToTemporaryLogDir"), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    writeValue(QStringLiteral("logToTemporaryLogDir"), enabled);
}

// Start-up, versions and overrides

QString ConfigFile::clientVersionString() const
{
    return readValue(clientVersionC).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    writeValue(clientVersionC, version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return readValue(clientPreviousVersionC).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    writeValue(clientPreviousVersionC, version);
}

QString ConfigFile::overrideServerUrl() const
{
    return readValue(QStringLiteral("overrideServerUrl")).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    writeValue(QStringLiteral("overrideServerUrl"), url);
}

QString ConfigFile::overrideLocalDir() const
{
    return readValue(QStringLiteral("overrideLocalDir")).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    writeValue(QStringLiteral("overrideLocalDir"), localDir);
}

QString ConfigFile::certificatePath() const
{
    return readValue(QStringLiteral("http_certificatePath")).toString();
}

void ConfigFile::setCertificatePath(const QString &certPath)
{
    writeValue(QStringLiteral("http_certificatePath"), certPath);
}

QStringList ConfigFile::certificatePasswdFileKeys() const
{
    // Older versions wrote the key at the top level and read it inside the application's group.
    return {certificatePasswdC, defaultConnectionGroupName() + QLatin1Char('/') + certificatePasswdC};
}

QString ConfigFile::certificatePasswd() const
{
    QString fileValue;
    for (const QString &key : certificatePasswdFileKeys()) {
        fileValue = readValue(key).toString();
        if (!fileValue.isEmpty()) {
            break;
        }
    }
    return keychainSecret(keychainCertificatePasswordKey(), fileValue, certificatePasswdFileKeys(),
                          "Migrated client certificate password to keychain");
}

void ConfigFile::setCertificatePasswd(const QString &password)
{
    // An older copy in the file would hide the new value; it goes whatever the keychain answers.
    removeFileKeys(certificatePasswdFileKeys());
    if (password.isEmpty()) {
        KeychainChunk::DeleteJob(keychainCertificatePasswordKey()).exec();
    } else {
        KeychainChunk::WriteJob(keychainCertificatePasswordKey(), password.toUtf8()).exec();
    }
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return readValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    writeValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

} // namespace TDC
