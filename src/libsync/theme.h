#pragma once

#include "syncresult.h"
#include "tandrelsynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QUrl>
#include <QVariantMap>

class QPaintDevice;

namespace TDC {

// The branding of the product: names, version texts, addresses, feature switches, the
// override server address, icons, colours and dark mode. One instance per process,
// created on first use and used on the GUI thread.
class TANDREL_SYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString appShortName READ appShortName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY
                   forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically
                   NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail = 1,
        UserIDCustom = 2,
    };
    Q_ENUM(UserIDType)

    enum CustomMediaType {
        tDSetupTop = 0,
        tDSetupSide = 1,
        tDSetupBottom = 2,
        tDSetupResultTop = 3,
    };
    Q_ENUM(CustomMediaType)

    static Theme *instance();
    ~Theme() override;

    // Names and version texts.
    QString appName() const;
    QString appNameGUI() const;
    QString defaultClientFolder() const;
    QString appShortName() const;
    QString configFileName() const;
    QString version() const;
    QString versionSuffix() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    virtual QString wizardUrlHint() const;
    QString customUserID() const;
    QString enforcedLocale() const;
    QString forceConfigAuthType() const;
    QString userIDHint() const;

    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;

    QString statusHeaderText(SyncResult::Status status) const;

    // Feature switches of the product.
    static bool doNotUseProxy();
    bool linkSharing() const;
    bool multiAccount() const;
    bool userGroupSharing() const;
    bool isBranded() const;
    bool disableVirtualFilesSyncFolder() const;
    bool displayLegacyImportDialog() const;
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    bool forceSystemNetworkProxy() const;
    bool singleSyncFolder() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool enforceVirtualFilesSyncFolder() const;
    UserIDType userIDType() const;
    qint64 newBigFolderSizeLimit() const;

    QColor defaultColor() const;
    QColor wizardHeaderBackgroundColor() const;
    QColor wizardHeaderTitleColor() const;

    QString overrideServerUrl() const;
    bool multipleOverrideServers() const;
    bool forceOverrideServerUrl() const;
    bool startLoginFlowAutomatically() const;
    bool isVfsEnabled() const;
    bool systrayUseMonoIcons() const;
    void setSystrayUseMonoIcons(bool mono);

    // Images: every one lies in the compiled-in resources below themePrefix, in a
    // folder per flavour ("colored", "white", "black").
    static const QString themePrefix;

    QString systrayIconFlavor(bool mono) const;
    bool monoIconsAvailable() const;

    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device = nullptr);
    static bool isHidpi(QPaintDevice *device = nullptr);

    QIcon applicationIcon() const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QIcon folderStateIcon(SyncResult::Status status) const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;

    QUrl error() const;
    QUrl folderOffline() const;
    QUrl offline() const;
    QUrl ok() const;
    QUrl pause() const;
    QUrl sync() const;
    QUrl warning() const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusError() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusWarning() const;

    QPixmap wizardHeaderLogo() const;
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderBanner() const;
    QVariant customMedia(CustomMediaType type) const;

    // Colours.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size);
    static QIcon createColorAwareIcon(const QString &name, const QSize &size);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);

    bool darkMode() const;
    QVariantMap systemPalette() const;

    // Whether the settings offer virtual files: with the experimental options, or
    // when the Windows Cloud Files mode is available.
    bool showVirtualFilesOption() const;

signals:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

public slots:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

protected:
    Theme();

    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    QIcon themeIcon(const QString &name, bool sysTray = false) const;

private:
    Theme(const Theme &) = delete;
    Theme &operator=(const Theme &) = delete;

    QString developerStringInfo() const;
    QUrl imageUrl(const QString &name, int size = -1) const;
    void updateMultipleOverrideServers();
    void connectToPaletteSignal() const;
    // The dark palette replaces the application's own only before Windows 11.
    bool usesDarkPalette() const;
    void applyLightModeWindowTextColor() const;

    static Theme *_instance;

    QPalette _darkPalette;
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    mutable QHash<QString, QIcon> _iconCache;
};

} // namespace TDC
