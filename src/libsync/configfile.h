#pragma once

#include "asserts.h"
#include "tandrelsynclib.h"

#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

class ExcludedFiles;

namespace TDC {

// Typed access to the settings file "varenta-solvane-kesh.cfg" (INI) in the
// configuration folder. A value class without instance data: every accessor opens
// the file, reads or writes a few keys and closes it again. Keys marked so read
// machine-wide defaults and policies from the registry.
class TANDREL_SYNC_EXPORT ConfigFile
{
public:
    enum Scope {
        UserScope = 0,
        SystemScope = 1,
        LegacyScope = 2,
    };

    // Phase of the settings migration at start-up; it only ever rises.
    enum MigrationPhase : qint32 {
        NotStarted = 0,
        MigratingSettingsFile = 1,
        RestoringAccounts = 2,
        SettingUpFolders = 3,
        Finished = 4,
    };

    ConfigFile();

    // The application name the unbranded client used for its keychain entries.
    static QString unbrandedAppName();

    // The configuration folder with a trailing "/".
    QString configPath() const;
    QString configFile() const;
    // Makes the configuration folder (created when missing), the settings file (created
    // empty when missing) and the program's other files in it readable by their owner only.
    void makePrivate() const;
    bool exists();

    static bool setConfDir(const QString &value);
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath);

    QString defaultConnectionGroupName() const;

    // A settings object on the file inside group; the caller owns it. The file's path
    // is fixed by the first call.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Copies a file of the configuration folder beside it; the copy's path, or an
    // empty string when the copy failed.
    QString backup(const QString &fileName) const;

    bool hasVersionChanged() const;
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool shouldTryToMigrate() const;

    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    bool shouldTryUnbrandedToBrandedMigration() const;

    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();
    void removeFileProviderDomainMapping();

    // Exclude lists.
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // Scheduling and sync behaviour.
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;

    // (enabled, limit in MB)
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm);
    bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);

    // Transfers.
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;

    // Network.
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
                      const QString &user = QString(), const QString &pass = QString());
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;

    int useUploadLimit() const;
    void setUseUploadLimit(int value);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int value);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Request time-out in seconds.
    int timeout() const;
    bool forceLoginV2() const;
    void setForceLoginV2(bool enabled);

    // Updates.
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    QString currentUpdateChannel() const;
    QString defaultUpdateChannel() const;
    QStringList validUpdateChannels() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    int updateSegment() const;

    // Notifications and appearance.
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool showMainDialogAsNormalWindow() const;
    bool showExperimentalOptions() const;
    bool showConfigBackupWarning() const;
    QString language() const;
    void setLanguage(const QString &language);
    uint lastSelectedAccount() const;
    void setLastSelectedAccount(uint accountIndex);
    bool sendData() const;
    void setSendData(bool sendData);
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    // Where usage events go: the web-analytics measurement id, a setting so that a deployment
    // sees and can change it.
    QString analyticsMeasurementId() const;
    void setAnalyticsMeasurementId(const QString &id);
    // The host (with an optional ":port") of the collection endpoint the events are posted to
    // over https.
    QString analyticsCollectorHost() const;
    void setAnalyticsCollectorHost(const QString &host);
    // Random bytes made once per installation (and then kept) that salt the hash of a user
    // name before it identifies the user in usage events.
    QByteArray analyticsClientIdSalt();

    // Window and table-header geometry, kept by object name. Templates on the widget
    // type, so that only the GUI, which has widgets, instantiates them: the library and
    // the console client link no widget module.
    template <class Widget>
    void saveGeometry(Widget *widget)
    {
        ASSERT(!widget->objectName().isNull());
        storeGeometry(widget->objectName(), widget->saveGeometry());
    }
    template <class Widget>
    void restoreGeometry(Widget *widget)
    {
        widget->restoreGeometry(storedGeometry(widget->objectName()));
    }
    template <class HeaderView>
    void saveGeometryHeader(HeaderView *header)
    {
        if (!header) {
            return;
        }
        ASSERT(!header->objectName().isEmpty());
        storeGeometry(header->objectName(), header->saveState());
    }
    template <class HeaderView>
    void restoreGeometryHeader(HeaderView *header)
    {
        if (!header) {
            return;
        }
        ASSERT(!header->objectName().isNull());
        header->restoreState(storedGeometry(header->objectName()));
    }

    // Logging.
    QString logDir() const;
    void setLogDir(const QString &dir);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);

    // Start-up, versions and overrides.
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);

    QString certificatePath() const;
    void setCertificatePath(const QString &certPath);
    // The password of the client certificate bundle: a secret, kept in the keychain and never in
    // this file. A copy an older version left in the file is moved to the keychain when read.
    QString certificatePasswd() const;
    void setCertificatePasswd(const QString &password);
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);

protected:
    QVariant getPolicySetting(const QString &setting, const QVariant &defaultValue = QVariant()) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

private:
    QVariant getValue(const QString &param, const QString &group = QString(),
                      const QVariant &defaultValue = QVariant()) const;
    // A value that the registry's policies may override.
    QVariant getValueWithPolicy(const QString &param, const QVariant &defaultValue) const;
    // The value of a key that the update-check switches read from a connection group
    // and then the top level, with policies.
    bool getConnectionSwitch(const QString &key, const QString &connection, bool defaultValue) const;
    QString connectionGroup(const QString &connection) const;
    std::chrono::milliseconds readInterval(const QString &key, const QString &connection,
                                           std::chrono::milliseconds defaultValue) const;
    QVariant readValue(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void writeValue(const QString &key, const QVariant &value);
    void storeGeometry(const QString &objectName, const QByteArray &state);
    QByteArray storedGeometry(const QString &objectName) const;
    QString registryVendorAppKey(const QString &prefix) const;
    QString keychainProxyPasswordKey() const;
    QString keychainCertificatePasswordKey() const;
    QStringList certificatePasswdFileKeys() const;
    // The secret kept in the keychain under keychainKey; a fileValue that an older version left in
    // the file under fileKeys is returned and moved to the keychain, and migratedText logged.
    QString keychainSecret(const QString &keychainKey, const QString &fileValue, const QStringList &fileKeys,
                           const char *migratedText) const;
    void removeFileKeys(const QStringList &keys) const;

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

} // namespace TDC
