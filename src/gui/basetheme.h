#pragma once

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace TDC {

// The brand look of widgets and QML: colours as dark/light pairs picked at every call from the
// desktop's dark mode, the brand icon set as resource paths or QML URLs, fonts and a few fixed
// metrics. Instances hold no state, so each module may keep its own; every instance re-announces
// a switch between light and dark as themeColorsChanged.
class BaseTheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString dialogBackgroundColor READ dialogBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString checkboxCheckmarkColor READ checkboxCheckmarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayFontColor READ trayFontColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayBorderColor READ trayBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayBackgroundColor READ trayBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString iconDarkColor READ iconDarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString headerBannerColor READ headerBannerColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonIconColor READ buttonIconColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonHoveredColor READ buttonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonPressedColor READ buttonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonHoveredColor READ toolButtonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonPressedColor READ toolButtonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonPrimaryColor READ pillButtonPrimaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonSecondaryColor READ pillButtonSecondaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonBorderColor READ pillButtonBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayErrorBorderColor READ trayErrorBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayErrorTextColor READ trayErrorTextColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString velHeaderLogoIconThemed READ velHeaderLogoIconThemed NOTIFY themeColorsChanged)
    Q_PROPERTY(QString clipboardIconColored READ clipboardIconColored NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayInputFieldBorderColor READ trayInputFieldBorderColor CONSTANT)
    Q_PROPERTY(QString clipboardBackgroundColor READ clipboardBackgroundColor CONSTANT)
    Q_PROPERTY(QString velHeaderLogoIcon READ velHeaderLogoIcon CONSTANT)
    Q_PROPERTY(QString websiteIcon READ qmlWebsiteIcon CONSTANT)
    Q_PROPERTY(QString folderIcon READ qmlFolderIcon CONSTANT)
    Q_PROPERTY(QString moreIcon READ moreIcon CONSTANT)
    Q_PROPERTY(QString moreHoverIcon READ moreHoverIcon CONSTANT)
    Q_PROPERTY(QString avatarIcon READ qmlAvatarIcon CONSTANT)
    Q_PROPERTY(QString plusIcon READ qmlPlusIcon CONSTANT)
    Q_PROPERTY(QString lightPlusIcon READ lightPlusIcon CONSTANT)
    Q_PROPERTY(QString quitIcon READ quitIcon CONSTANT)
    Q_PROPERTY(QString resumeIcon READ resumeIcon CONSTANT)
    Q_PROPERTY(QString pauseIcon READ pauseIcon CONSTANT)
    Q_PROPERTY(QString settingsIcon READ qmlSettingsIcon CONSTANT)
    Q_PROPERTY(QString logoutIcon READ logoutIcon CONSTANT)
    Q_PROPERTY(QString deleteIcon READ deleteIcon CONSTANT)
    Q_PROPERTY(QString clipboardIcon READ clipboardIcon CONSTANT)
    Q_PROPERTY(QString lightClipboardIcon READ lightClipboardIcon CONSTANT)
    Q_PROPERTY(QString chevronIcon READ chevronIcon CONSTANT)
    Q_PROPERTY(QString syncSuccessIcon READ qmlSyncSuccessIcon CONSTANT)
    Q_PROPERTY(QString syncErrorIcon READ qmlSyncErrorIcon CONSTANT)
    Q_PROPERTY(QString syncOfflineIcon READ qmlSyncOfflineIcon CONSTANT)
    Q_PROPERTY(QString snackbarErrorIcon READ snackbarErrorIcon CONSTANT)
    Q_PROPERTY(QString activityIcon READ activityIcon CONSTANT)
public:
    explicit BaseTheme(QObject *parent = nullptr);

    // Icons: the type "qml" gives a QML URL, any other type a widget resource path.
    virtual QString iconPathPrefix(const QString &type) const;
    virtual QString iconSubfolder() const;
    // The URL of a brand icon recoloured by the QML image provider "svgimage-custom-color".
    Q_INVOKABLE virtual QString coloredIcon(const QString &fileName, const QString &color) const;
    // A brand icon in its widget path form (":/client/theme/vel/…") drawn in the mode's icon
    // colour, as coloredIcon with iconDarkColor draws it for QML; at size, or at the file's own
    // size when size is empty. Asked at every call, so a repaint follows a switch of the mode.
    QPixmap coloredPixmap(const QString &path, const QSize &size = {}) const;
    // A state icon of the tray (the widget path of syncSuccessIcon and its kin) as the panel shows
    // it: in the mode's tray font colour, outlined in the opposite one, so that it reads on a light
    // and on a dark panel whatever the mode. Asked at every call, as coloredPixmap.
    QIcon trayIcon(const QString &path) const;
    virtual QString avatarIcon(const QString &type) const;
    virtual QString roundAvatarIcon() const;
    virtual QString folderIcon(const QString &type) const;
    virtual QString syncArrowsIcon() const;
    virtual QString questionMarkIcon() const;
    virtual QString addLiveBackupIcon() const;
    virtual QString websiteIcon(const QString &type) const;
    virtual QString moreIcon() const;
    virtual QString moreHoverIcon() const;
    virtual QString plusIcon(const QString &type) const;
    virtual QString lightPlusIcon() const;
    virtual QString quitIcon() const;
    virtual QString resumeIcon() const;
    virtual QString pauseIcon() const;
    virtual QString settingsIcon(const QString &type) const;
    virtual QString logoutIcon() const;
    virtual QString velHeaderLogoIcon() const = 0;
    virtual QString velHeaderLogoIconThemed() const;
    virtual QString deleteIcon() const;
    virtual QString activityDeleteIcon() const;
    virtual QString refreshIcon() const;
    virtual QString infoIcon() const;
    virtual QString clipboardIcon() const;
    virtual QString lightClipboardIcon() const;
    virtual QString clipboardIconColored() const;
    virtual QString chevronIcon() const;
    virtual QString syncSuccessIcon(const QString &type) const;
    virtual QString syncErrorIcon(const QString &type) const;
    virtual QString syncPausedIcon(const QString &type) const;
    virtual QString syncWarningIcon(const QString &type) const;
    virtual QString syncRunningIcon(const QString &type) const;
    virtual QString syncOfflineIcon(const QString &type) const;
    virtual QString snackbarErrorIcon() const;
    virtual QString activityIcon() const;

    // Metrics.
    virtual int largeMetric() const;
    virtual QString smallPadding() const;
    virtual QString mediumPadding() const;
    virtual int iconSize() const;
    virtual QString tinyPadding() const;
    virtual int tinyMetric() const;
    virtual QString borderRadius() const;
    virtual QString smallSpacing() const;
    virtual int dialogWidth() const;
    virtual int wizardWidth() const;
    virtual int wizardHeight() const;
    virtual int rowHeight() const;

    // Fonts.
    virtual QString fontFamily() const;
    virtual QString titleFontFamily() const;
    virtual QString smallFontSize() const;
    virtual int fontPixelSize() const;
    virtual QString fontSize() const;
    virtual int subtitleFontPixelSize() const;
    virtual QString subtitleFontSize() const;
    virtual int titleFontPixelSize() const;
    virtual QString titleFontSize() const;
    virtual QString largeTitleFontSize() const;
    virtual QString normalFontWeight() const;
    virtual QString regularFontWeight() const;
    virtual QString mediumFontWeight() const;
    virtual QString boldFontWeight() const;
    virtual int boldFontWeightValue() const;
    virtual int normalFontWeightValue() const;
    // The program's default font: the brand family at the normal pixel size and weight.
    virtual QFont font() const;

    // Colours.
    virtual QString fontColor() const;
    virtual QString accentFontColor() const;
    virtual QString inputTextColor() const;
    virtual QString secondaryFontColor() const;
    virtual QString inactiveFontColor() const;
    virtual QString trayFontColor() const;
    virtual QString trayBorderColor() const;
    virtual QString trayInputFieldBorderColor() const;
    // The font part of a widget style sheet.
    virtual QString fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &color) const;
    virtual QString linkColor() const;
    virtual QString linkHoverColor() const;
    virtual QString highlightColor() const;
    virtual QString primaryButtonColor() const;
    virtual QString secondaryButtonColor() const;
    virtual QString secondaryButtonBorderColor() const;
    virtual QString disabledButtonColor() const;
    virtual QString primaryButtonHoverColor() const;
    virtual QString secondaryButtonHoverColor() const;
    virtual QString primaryButtonPressedColor() const;
    virtual QString secondaryButtonPressedColor() const;
    virtual QString buttonFocusBorderColor() const;
    virtual QString buttonFocusTextColor() const;
    virtual QString disabledButtonTextColor() const;
    virtual QString pillButtonPrimaryColor() const;
    virtual QString pillButtonSecondaryColor() const;
    virtual QString pillButtonBorderColor() const;
    virtual QString clipboardBackgroundColor() const;
    virtual QString primaryButtonTextColor() const;
    virtual QString moreOptionsButtonTextColor() const;
    virtual QString dialogBackgroundColor() const;
    virtual QString checkboxCheckmarkColor() const;
    virtual QString trayBackgroundColor() const;
    virtual QString menuBorderColor() const;
    virtual QString menuFontColor() const;
    virtual QString menuItemFontColor() const;
    virtual QString iconDarkColor() const;
    virtual QString menuItemHoverColor() const;
    virtual QString headerBannerColor() const;
    virtual QString selectedColor() const;
    virtual QString smallIconSize() const;
    virtual QString buttonIconColor() const;
    virtual QString invertedFontColor() const;
    virtual QString buttonPressedColor() const;
    virtual QString buttonHoveredColor() const;
    virtual QString toolButtonHoveredColor() const;
    virtual QString toolButtonPressedColor() const;
    virtual QString errorColor() const;
    virtual QString trayErrorBorderColor() const;
    virtual QString trayErrorTextColor() const;
    virtual QString warningColor() const;
    virtual QString successColor() const;
    virtual QString infoColor() const;
    virtual QString infoBackgroundColor() const;

signals:
    void themeColorsChanged();

public:
    // The dark value while the desktop is dark, the light one otherwise; asked at every call.
    static QString darkOrLight(const char *dark, const char *light);

protected:
    // The icon's path below a prefix: the brand folder, the sub-folder, the file.
    QString iconPath(const QString &prefix, const QString &fileName) const;
    QString qmlIconPath(const QString &fileName) const;
    QString widgetIconPath(const QString &fileName) const;

private:
    QString qmlWebsiteIcon() const { return websiteIcon(qmlType()); }
    QString qmlFolderIcon() const { return folderIcon(qmlType()); }
    QString qmlAvatarIcon() const { return avatarIcon(qmlType()); }
    QString qmlPlusIcon() const { return plusIcon(qmlType()); }
    QString qmlSettingsIcon() const { return settingsIcon(qmlType()); }
    QString qmlSyncSuccessIcon() const { return syncSuccessIcon(qmlType()); }
    QString qmlSyncErrorIcon() const { return syncErrorIcon(qmlType()); }
    QString qmlSyncOfflineIcon() const { return syncOfflineIcon(qmlType()); }
    static QString qmlType() { return QStringLiteral("qml"); }
};

} // namespace TDC
