#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"

#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreporting.h"
#include "syncfileitem.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <functional>
#include <memory>

class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;

namespace TDC {

class AbstractCredentials;
class PushNotifications;
struct PlaceholderCreateInfo;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

// Decides about the certificate errors of an account's request: the GUI asks the user,
// the command-line client applies its option. The order of the virtual operations is
// part of the library's interface.
class TANDREL_SYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    // True lets the request go on; certificates the user approved now go into certs.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
                              AccountPtr account) = 0;
};

// One user account on one server: who the user is and where (URLs, WebDAV paths,
// names), how its requests reach the server (one access manager with its cookie jar,
// proxy and TLS configuration) and the credentials that authenticate them. Made only by
// create() and shared through AccountPtr.
class TANDREL_SYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("abstractcredentials.h")
    Q_MOC_INCLUDE("vfs.h")
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption WRITE setEnforceUseHardwareTokenEncryption NOTIFY enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath WRITE setEncryptionHardwareTokenDriverPath NOTIFY encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();

    QString id() const { return _id; }

    // URLs and WebDAV paths.
    // Recognises a public share link ".../s/<token>": the account then speaks to the
    // link's server with the token as user.
    void setUrl(const QUrl &url);
    QUrl url() const { return _url; }
    void setUserVisibleHost(const QString &host);
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    bool isPublicShareLink() const { return _isPublicLink; }
    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Names.
    QString davDisplayName() const { return _davDisplayName; }
    void setDavDisplayName(const QString &newDisplayName);
    QString prettyName() const;
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QString shortcutName() const;
    QString eliedName(int width) const;
    QString userFromCredentials() const;

    // Network access.
    QNetworkAccessManager *networkAccessManager() const { return _networkAccessManager.data(); }
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const { return _networkAccessManager; }
    void resetNetworkAccessManager();
    QString cookieJarPath() const;
    // Lets another manager use this account's cookie jar; the account's manager keeps it.
    void lendCookieJarTo(QNetworkAccessManager *guest);
    void clearCookieJar();

    // Requests. The device and multipart bodies must live until the reply has finished.
    // Sending before credentials are installed is a programming error.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                  const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                  QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                  QHttpMultiPart *data);
    // A started job for the request; the caller connects to its finishedSignal.
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url,
                                  QNetworkRequest request = QNetworkRequest(), QIODevice *data = nullptr);

    // TLS: one configuration for all the account's requests.
    QSslConfiguration sslConfiguration() const { return _sslConfiguration; }
    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    QSslConfiguration getOrCreateSslConfig() const;
    // The certificates the user approved for this account. They are trusted for this
    // account's connections only, never added to the process-wide configuration.
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    // Whether every error names a certificate this account approved; connections made
    // outside the account's manager ask this before they ignore errors.
    bool isApprovedByUser(const QList<QSslError> &errors) const;
    // Certificates refused during this run are asked about again.
    void resetRejectedCertificates();
    // Takes ownership; the previous handler is deleted.
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trust) { _trustCertificates = trust; }
    // What a server check learnt about the connection: the peer's chain, the cipher and
    // the session ticket, each kept only when the configuration has it.
    void recordTlsSession(const QSslConfiguration &config);
    QList<QSslCertificate> peerCertificateChain() const { return _peerCertificateChain; }
    QSslCipher sessionCipher() const { return _sessionCipher; }
    QByteArray sessionTicket() const { return _sessionTicket; }

    // Credentials. The account takes ownership; credentials bind to one account only.
    void setCredentials(AbstractCredentials *credentials);
    AbstractCredentials *credentials() const { return _credentials; }
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    // Drops a credential setting; it stays known as a null value, so that the next save
    // removes it from the settings file.
    void removeCredentialSetting(const QString &key);
    // The server rejected the account's credentials: the app password is read back
    // (appPasswordRetrieved), then invalidCredentials is emitted.
    void handleInvalidCredentials();

    // The app password in the keychain, under the credentials' user; written at most
    // once per run. Reading and deleting need installed credentials.
    void retrieveAppPassword();
    void writeAppPasswordOnce(const QString &appPassword);
    void deleteAppPassword();
    // Revokes the app password on the server; appTokenDeleted gives the server's answer.
    void deleteAppToken();

    // Look.
    QImage avatar() const { return _avatarImage; }
    void setAvatar(const QImage &image);
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;

    // End-to-end encryption.
    ClientSideEncryption *e2e() { return &_e2e; }
    bool askUserForMnemonic() const { return _e2eAskUserForMnemonic; }
    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    // Whether the key must live on a hardware token, and the PKCS#11 module that reaches
    // it; false and "" until set. The module path is also read by the token search's
    // worker thread.
    bool enforceUseHardwareTokenEncryption() const { return _enforceUseHardwareTokenEncryption; }
    void setEnforceUseHardwareTokenEncryption(bool enforce);
    QString encryptionHardwareTokenDriverPath() const;
    void setEncryptionHardwareTokenDriverPath(const QString &path);
    bool shouldSkipE2eeMetadataChecksumValidation() const { return _skipE2eeMetadataChecksumValidation; }
    void resetShouldSkipE2eeMetadataChecksumValidation();

    // Server features: what the server reported about itself.
    const Capabilities &capabilities() const { return _capabilities; }
    // Replaces the capabilities (the "capabilities" object of the server's reply).
    void setCapabilities(const QVariantMap &capabilities);
    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    // The version as ((major * 256) + minor) * 256 + patch; 0 when unknown.
    int serverVersionInt() const;
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        return (majorVersion * 256 + minorVersion) * 256 + patchVersion;
    }
    // Version gates; an unknown version counts as 0.
    bool serverVersionUnsupported() const;
    bool isUsernamePrefillSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    static constexpr int checksumRecalculateServerVersionMinSupportedMajor() { return 24; }
    bool secureFileDropSupported() const;
    bool serverHasMountRootProperty() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;

    bool serverHasValidSubscription() const { return _serverHasValidSubscription; }
    void setServerHasValidSubscription(bool valid) { _serverHasValidSubscription = valid; }
    // Takes the subscription flag from the capabilities.
    void updateServerSubcription();
    UpdateChannel enterpriseUpdateChannel() const { return _enterpriseUpdateChannel; }
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseUpdateChannel = channel; }
    // Takes the server's channel and moves the configured one up to it, never down.
    void updateDesktopEnterpriseChannel();
    bool serverHasIntegration() const { return _serverHasIntegration; }
    void updateServerHasIntegration();
    // The theming colours the server reported, kept for the account store.
    QColor serverColorSetting() const { return _serverColor; }
    QColor serverTextColorSetting() const { return _serverTextColor; }

    // Services that follow the capabilities.
    PushNotifications *pushNotifications() const { return _pushNotifications; }
    void setPushNotificationsReconnectInterval(int interval) { _pushNotificationsReconnectTimer.setInterval(interval); }
    QSharedPointer<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }
    void setupUserStatusConnector();
    // Whether the capabilities' web socket may receive this account's credentials: wss to
    // the account's host, or ws when the account itself is plain http.
    bool isTrustedPushUrl(const QUrl &webSocketUrl) const;
    // Sets push notifications up when the server offers them; retried by a timer.
    void trySetupPushNotifications();
    void trySetupClientStatusReporting();
    void reportClientStatus(ClientStatusReportingStatus status) const;

    // File locks: at most one request per file and requested state at a time.
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
                          const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
                          SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType);
    SyncFileItemEnums::LockStatus fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativeFile) const;
    bool fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativeFile) const;

    // Asks the server for its direct-editing apps; nothing without URL or ETag.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);

    // Other flags.
    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }
    bool isRemoteWipeRequested_HACK() const { return _isRemoteWipeRequested_HACK; }
    void setRemoteWipeRequested_HACK() { _isRemoteWipeRequested_HACK = true; }
    // Set by the account manager before it removes the account for good: the credentials then
    // delete every secret they keep, the client certificate and key included.
    bool isBeingRemoved() const { return _beingRemoved; }
    void setBeingRemoved() { _beingRemoved = true; }

    // Proxy and bandwidth settings; the proxy applies to the access manager at once.
    QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &hostName);
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
                          const QString &user, const QString &password);
    AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int limit);

signals:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(TDC::AbstractCredentials *credentials);
    void credentialsAsked(TDC::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void wantsAccountSaved(TDC::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(TDC::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(QString appPassword);
    void pushNotificationsReady(TDC::AccountPtr account);
    void pushNotificationsDisabled(TDC::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &errorMessage);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(qint64 usedBytes, qint64 availableBytes);
    // The HTTP status of the server's answer to deleteAppToken (0 without an answer): 200 when
    // the app password is revoked.
    void appTokenDeleted(int httpCode);

public slots:
    // Drops the manager's cached connections and authentication.
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void setAskUserForMnemonic(bool ask);
    // Lists one server folder and adds a placeholder description per entry the journal
    // does not know; the promise is finished when the listing ends, however it ends.
    void listRemoteFolder(QPromise<TDC::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
                          const QString &subPath, TDC::SyncJournalDb *journalForFolder);

protected slots:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private slots:
    void removeLockStatusChangeInprogress(const QString &serverRelativePath, SyncFileItemEnums::LockStatus lockStatus);

private:
    // The account store assigns the stored attributes directly, without change signals.
    friend class AccountManager;

    Account(QObject *parent = nullptr);
    void setSharedThis(const AccountPtr &sharedThis);
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    // The request with its URL and the account's TLS configuration.
    QNetworkRequest prepareRequest(const QUrl &url, QNetworkRequest request) const;
    QColor serverColor() const;
    // Changes the manager's proxy in place; nothing without a manager.
    void changeProxy(const std::function<void(QNetworkProxy &)> &change);
    void updateServerColors();
    // The keychain entry of the app password.
    QString appPasswordKey() const;

    QWeakPointer<Account> _sharedThis;
    QString _id;
    QUrl _url;
    QUrl _userVisibleUrl;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QString _davUser;
    QString _davDisplayName;
    QImage _avatarImage;
    AbstractCredentials *_credentials = nullptr;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    QMap<QString, QVariant> _settingsMap;
    bool _http2Supported = false;
    bool _isRemoteWipeRequested_HACK = false;
    bool _beingRemoved = false;
    ClientSideEncryption _e2e;
    bool _e2eAskUserForMnemonic = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    QByteArray _encryptionCertificateFingerprint;
    bool _enforceUseHardwareTokenEncryption = false;
    mutable QMutex _tokenDriverPathMutex;
    QString _encryptionHardwareTokenDriverPath;
    bool _skipE2eeMetadataChecksumValidation = false;
    QSslConfiguration _sslConfiguration;
    QList<QSslCertificate> _approvedCerts;
    QList<QSslCertificate> _rejectedCertificates;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    bool _trustCertificates = false;
    QList<QSslCertificate> _peerCertificateChain;
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;

    Capabilities _capabilities{QVariantMap()};
    QString _serverVersion;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    bool _serverHasIntegration = false;
    // The server's theming colours: kept for the account store and the capabilities; the
    // colour getters above show the fixed colours.
    QColor _serverColor;
    QColor _serverTextColor;
    PushNotifications *_pushNotifications = nullptr;
    QTimer _pushNotificationsReconnectTimer;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    bool _wroteAppPassword = false;

    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::AccountPtr)

