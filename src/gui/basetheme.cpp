/*
 * Supplies the default look that concrete themes inherit and may override getter by getter. Colour
 * getters with two modes end in darkOrLight, which reads the mode from the shared Theme singleton.
 * Getters that name an icon file end in iconPath, which joins prefix, brand folder, sub-folder and
 * file name. coloredPixmap and trayIcon go further and render such a file in colours taken from
 * the getters. Strings and pixmaps are computed afresh per call, so whoever keeps one has to fetch
 * it again after themeColorsChanged.
 */
#include "basetheme.h"

#include "iconutils.h"
#include "theme.h"

namespace TDC {

BaseTheme::BaseTheme(QObject *parent)
    : QObject(parent)
{
    // Signal to signal: no slot is involved, and Qt drops the connection when this object is
    // destroyed. QML bindings on the properties that name themeColorsChanged as NOTIFY are
    // re-evaluated through it; without it they would keep the colours of the previous mode.
    connect(Theme::instance(), &Theme::darkModeChanged, this, &BaseTheme::themeColorsChanged);
}

// The dark value comes first; both parameters have the same type, so swapped arguments compile and
// invert the colour. The text is read as Latin-1, which suffices for "#RRGGBB" strings.
QString BaseTheme::darkOrLight(const char *dark, const char *light)
{
    return QString::fromLatin1(Theme::instance()->darkMode() ? dark : light);
}

QString BaseTheme::iconPath(const QString &prefix, const QString &fileName) const
{
    return prefix + QStringLiteral("vel/") + iconSubfolder() + fileName;
}

// Takes its prefix from the virtual iconPathPrefix, so an override of that method moves these
// icons too.
QString BaseTheme::qmlIconPath(const QString &fileName) const
{
    return iconPath(iconPathPrefix(qmlType()), fileName);
}

// Uses Theme::themePrefix directly, so an override of iconPathPrefix does not reach the icons
// built here, only an override of iconSubfolder does.
QString BaseTheme::widgetIconPath(const QString &fileName) const
{
    return iconPath(Theme::themePrefix, fileName);
}

// The comparison is exact and case-sensitive: "QML" or an empty type yields the widget path.
QString BaseTheme::iconPathPrefix(const QString &type) const
{
    return type == qmlType() ? QStringLiteral("qrc:///client/theme/") : Theme::themePrefix;
}

// Empty by default, which places the files directly in the brand folder. An override affects each
// path that iconPath builds, including the recoloured ones.
QString BaseTheme::iconSubfolder() const
{
    return {};
}

QString BaseTheme::coloredIcon(const QString &fileName, const QString &color) const
{
    return iconPath(QStringLiteral("image://svgimage-custom-color/"), fileName) + u'/' + color;
}

// iconDarkColor is virtual, so a theme that overrides it recolours these pixmaps as well; it has
// to return a string QColor can parse. QPixmap needs a running GUI application, so this cannot be
// called before that exists.
QPixmap BaseTheme::coloredPixmap(const QString &path, const QSize &size) const
{
    return QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(path, QColor(iconDarkColor()), nullptr, size));
}

QIcon BaseTheme::trayIcon(const QString &path) const
{
    const QColor glyph(trayFontColor());
    // The reverse of the default trayFontColor pair: dark mode draws a #D6E4F5 glyph with a
    // #001B41 outline, light mode a #001B41 glyph with a #FFFFFF outline. A theme that overrides
    // trayFontColor should check that the glyph still contrasts with this fixed outline.
    const QColor outline(darkOrLight("#001B41", "#FFFFFF"));
    QIcon icon;
    // Each size is drawn from the SVG separately, so that QIcon can pick a close match instead of
    // scaling one bitmap. QIcon does not enlarge a pixmap beyond its own size, so 64 is the
    // largest this icon supplies.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(Ui::IconUtils::drawSvgWithOutline(path, glyph, outline, size)));
    }
    return icon;
}

// The type only selects the prefix, as in the other getters that take one. The QML property of
// this name calls the same virtual method with "qml", so one override serves widgets and QML
// alike.
QString BaseTheme::avatarIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-settingsAvatar.svg"));
}

QString BaseTheme::folderIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-folderIcon.svg"));
}

QString BaseTheme::websiteIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-website.svg"));
}

QString BaseTheme::plusIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-darkPlus.svg"));
}

QString BaseTheme::settingsIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-settings.svg"));
}

// With a widget type, this and the other sync state getters give the kind of path that trayIcon
// draws.
QString BaseTheme::syncSuccessIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-syncstate-success.svg"));
}

QString BaseTheme::syncErrorIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-syncstate-error.svg"));
}

QString BaseTheme::syncPausedIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-syncstate-paused.svg"));
}

QString BaseTheme::syncWarningIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-syncstate-warning.svg"));
}

QString BaseTheme::syncRunningIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-syncstate-syncing.svg"));
}

// The file name lacks the "syncstate" part its siblings have, so these names cannot be composed
// from the state alone.
QString BaseTheme::syncOfflineIcon(const QString &type) const
{
    return iconPath(iconPathPrefix(type), QStringLiteral("vel-state-offline.svg"));
}

QString BaseTheme::roundAvatarIcon() const
{
    return widgetIconPath(QStringLiteral("vel-settingsAvatarRound.svg"));
}

QString BaseTheme::syncArrowsIcon() const
{
    return widgetIconPath(QStringLiteral("vel-syncArrows.svg"));
}

QString BaseTheme::questionMarkIcon() const
{
    return widgetIconPath(QStringLiteral("vel-questionmark.svg"));
}

QString BaseTheme::addLiveBackupIcon() const
{
    return widgetIconPath(QStringLiteral("vel-addlivebackup.svg"));
}

QString BaseTheme::moreIcon() const
{
    return qmlIconPath(QStringLiteral("vel-more.svg"));
}

QString BaseTheme::moreHoverIcon() const
{
    return qmlIconPath(QStringLiteral("vel-more-hover.svg"));
}

QString BaseTheme::lightPlusIcon() const
{
    return qmlIconPath(QStringLiteral("vel-lightPlus.svg"));
}

QString BaseTheme::quitIcon() const
{
    return qmlIconPath(QStringLiteral("vel-accountQuit.svg"));
}

QString BaseTheme::resumeIcon() const
{
    return qmlIconPath(QStringLiteral("vel-accountResume.svg"));
}

QString BaseTheme::pauseIcon() const
{
    return qmlIconPath(QStringLiteral("vel-accountPause.svg"));
}

QString BaseTheme::logoutIcon() const
{
    return qmlIconPath(QStringLiteral("vel-accountLogout.svg"));
}

QString BaseTheme::deleteIcon() const
{
    return qmlIconPath(QStringLiteral("vel-accountDelete.svg"));
}

QString BaseTheme::activityDeleteIcon() const
{
    return qmlIconPath(QStringLiteral("vel-activityDelete.svg"));
}

QString BaseTheme::refreshIcon() const
{
    return qmlIconPath(QStringLiteral("vel-refresh.svg"));
}

QString BaseTheme::infoIcon() const
{
    return qmlIconPath(QStringLiteral("vel-info.svg"));
}

QString BaseTheme::clipboardIcon() const
{
    return qmlIconPath(QStringLiteral("vel-clipboard.svg"));
}

QString BaseTheme::lightClipboardIcon() const
{
    return qmlIconPath(QStringLiteral("vel-lightClipboard.svg"));
}

QString BaseTheme::chevronIcon() const
{
    return qmlIconPath(QStringLiteral("vel-chevron.svg"));
}

QString BaseTheme::snackbarErrorIcon() const
{
    return qmlIconPath(QStringLiteral("vel-snackbar-error.svg"));
}

QString BaseTheme::activityIcon() const
{
    return qmlIconPath(QStringLiteral("vel-activity.svg"));
}

// Returns the plain logo by default. A theme with separate logos for light and dark overrides this
// one, because its property notifies with themeColorsChanged while velHeaderLogoIcon is declared
// CONSTANT.
QString BaseTheme::velHeaderLogoIconThemed() const
{
    return velHeaderLogoIcon();
}

// The colour is part of the URL, so a switch of the mode changes the string and QML loads the
// image anew.
QString BaseTheme::clipboardIconColored() const
{
    return coloredIcon(QStringLiteral("vel-clipboard.svg"), darkOrLight("#FFFFFF", "#001B41"));
}

int BaseTheme::largeMetric() const
{
    return 32;
}

int BaseTheme::iconSize() const
{
    return 24;
}

// tinyPadding repeats this value as "4px" in a separate literal; a change here does not carry
// over.
int BaseTheme::tinyMetric() const
{
    return 4;
}

int BaseTheme::dialogWidth() const
{
    return 740;
}

int BaseTheme::wizardWidth() const
{
    return 576;
}

int BaseTheme::wizardHeight() const
{
    return 704;
}

int BaseTheme::rowHeight() const
{
    return 45;
}

int BaseTheme::fontPixelSize() const
{
    return 16;
}

int BaseTheme::subtitleFontPixelSize() const
{
    return 20;
}

int BaseTheme::titleFontPixelSize() const
{
    return 24;
}

// The number for QFont; boldFontWeight holds the same weight as text for style sheets, and the two
// must be changed together. The same goes for normalFontWeightValue and normalFontWeight.
int BaseTheme::boldFontWeightValue() const
{
    return 600;
}

int BaseTheme::normalFontWeightValue() const
{
    return 400;
}

QString BaseTheme::smallPadding() const
{
    return QStringLiteral("8px");
}

QString BaseTheme::mediumPadding() const
{
    return QStringLiteral("10px");
}

QString BaseTheme::tinyPadding() const
{
    return QStringLiteral("4px");
}

QString BaseTheme::borderRadius() const
{
    return QStringLiteral("10px");
}

// Carries no unit, unlike the paddings, so it cannot replace them where a style sheet expects a
// length such as "8px".
QString BaseTheme::smallSpacing() const
{
    return QStringLiteral("8");
}

// Where this family is not installed, Qt substitutes another one, so text widths can differ
// between systems.
QString BaseTheme::fontFamily() const
{
    return QStringLiteral("Segoe UI");
}

QString BaseTheme::smallFontSize() const
{
    return QStringLiteral("14px");
}

QString BaseTheme::largeTitleFontSize() const
{
    return QStringLiteral("28px");
}

QString BaseTheme::normalFontWeight() const
{
    return QStringLiteral("400");
}

QString BaseTheme::regularFontWeight() const
{
    return QStringLiteral("400");
}

QString BaseTheme::mediumFontWeight() const
{
    return QStringLiteral("500");
}

QString BaseTheme::boldFontWeight() const
{
    return QStringLiteral("600");
}

// The same in both modes, and its property is CONSTANT: an override that depended on the mode
// would not refresh QML bindings after a switch. clipboardBackgroundColor is bound by the same
// rule.
QString BaseTheme::trayInputFieldBorderColor() const
{
    return QStringLiteral("#718095");
}

QString BaseTheme::clipboardBackgroundColor() const
{
    return QStringLiteral("transparent");
}

QString BaseTheme::primaryButtonTextColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString BaseTheme::moreOptionsButtonTextColor() const
{
    return QStringLiteral("#000000");
}

QString BaseTheme::checkboxCheckmarkColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString BaseTheme::smallIconSize() const
{
    return QStringLiteral("16px");
}

QString BaseTheme::titleFontFamily() const
{
    return fontFamily();
}

// Derived from fontPixelSize, 16 giving "16px", so that overriding the number changes style sheets
// and font() together. The subtitle and title sizes work the same way.
QString BaseTheme::fontSize() const
{
    return QString::number(fontPixelSize()) + QStringLiteral("px");
}

QString BaseTheme::subtitleFontSize() const
{
    return QString::number(subtitleFontPixelSize()) + QStringLiteral("px");
}

QString BaseTheme::titleFontSize() const
{
    return QString::number(titleFontPixelSize()) + QStringLiteral("px");
}

QFont BaseTheme::font() const
{
    QFont font(fontFamily());
    font.setPixelSize(fontPixelSize());
    // The cast turns the plain number into the enum that setWeight takes in Qt 6, where 400 is
    // QFont::Normal.
    font.setWeight(QFont::Weight(normalFontWeightValue()));
    return font;
}

QString BaseTheme::fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &color) const
{
    // One arg call with four values replaces the markers in a single pass, so a percent sign
    // inside a value is not expanded again. The trailing "; " lets callers append further
    // declarations directly.
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3; color: %4; ").arg(family, size, weight, color);
}

QString BaseTheme::fontColor() const
{
    return darkOrLight("#D6E4F5", "#000000");
}

QString BaseTheme::accentFontColor() const
{
    return darkOrLight("#5FA8E0", "#104996");
}

QString BaseTheme::inputTextColor() const
{
    return darkOrLight("#A8B4C6", "#97A3B4");
}

QString BaseTheme::secondaryFontColor() const
{
    return darkOrLight("#D6D6D6", "#616161");
}

QString BaseTheme::inactiveFontColor() const
{
    return darkOrLight("#8A8A8A", "#BDBDBD");
}

// Also the glyph colour of trayIcon, so a change here recolours the tray's state icons.
QString BaseTheme::trayFontColor() const
{
    return darkOrLight("#D6E4F5", "#001B41");
}

QString BaseTheme::trayBorderColor() const
{
    return darkOrLight("#3A3D42", "#D7D7D7");
}

QString BaseTheme::linkColor() const
{
    return darkOrLight("#5FA8E0", "#02306A");
}

QString BaseTheme::linkHoverColor() const
{
    return darkOrLight("#5FA8E0", "#308cc6");
}

QString BaseTheme::highlightColor() const
{
    return darkOrLight("#4FB6F0", "#359ada");
}

QString BaseTheme::primaryButtonColor() const
{
    return darkOrLight("#3D6BB0", "#0F6CBD");
}

QString BaseTheme::secondaryButtonColor() const
{
    return darkOrLight("#2A2E35", "#FFFFFF");
}

QString BaseTheme::secondaryButtonBorderColor() const
{
    return darkOrLight("#3D6BB0", "#D1D1D1");
}

QString BaseTheme::disabledButtonColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString BaseTheme::primaryButtonHoverColor() const
{
    return darkOrLight("#4B7CC4", "#115EA3");
}

QString BaseTheme::secondaryButtonHoverColor() const
{
    return darkOrLight("#343841", "#F5F5F5");
}

QString BaseTheme::primaryButtonPressedColor() const
{
    return darkOrLight("#2A4D82", "#0C3B5E");
}

QString BaseTheme::secondaryButtonPressedColor() const
{
    return darkOrLight("#3D424D", "#E0E0E0");
}

QString BaseTheme::buttonFocusBorderColor() const
{
    return darkOrLight("#FFFFFF", "#000000");
}

QString BaseTheme::buttonFocusTextColor() const
{
    return darkOrLight("#FFFFFF", "#000000");
}

QString BaseTheme::disabledButtonTextColor() const
{
    return darkOrLight("#5A5D63", "#BDBDBD");
}

QString BaseTheme::pillButtonPrimaryColor() const
{
    return darkOrLight("#3D6BB0", "#0B2A63");
}

QString BaseTheme::pillButtonSecondaryColor() const
{
    return darkOrLight("#2A2E35", "#FFFFFF");
}

QString BaseTheme::pillButtonBorderColor() const
{
    return darkOrLight("#3D6BB0", "#0B2A63");
}

QString BaseTheme::dialogBackgroundColor() const
{
    return darkOrLight("#1E2126", "#FFFFFF");
}

QString BaseTheme::trayBackgroundColor() const
{
    return darkOrLight("#1E2126", "#FFFFFF");
}

QString BaseTheme::menuBorderColor() const
{
    return darkOrLight("#5B7699", "#2E4360");
}

QString BaseTheme::menuFontColor() const
{
    return darkOrLight("#D6E4F5", "#001B41");
}

QString BaseTheme::menuItemFontColor() const
{
    return darkOrLight("#D6E4F5", "#001B41");
}

// Despite the name this is a light colour in dark mode, #D6E4F5. It is the fill that coloredPixmap
// uses.
QString BaseTheme::iconDarkColor() const
{
    return darkOrLight("#D6E4F5", "#001B41");
}

// headerBannerColor and selectedColor hold the same pair as separate literals, so each can be
// overridden alone, and a common change has to be made in all three.
QString BaseTheme::menuItemHoverColor() const
{
    return darkOrLight("#333844", "#F4F7FA");
}

QString BaseTheme::headerBannerColor() const
{
    return darkOrLight("#333844", "#F4F7FA");
}

QString BaseTheme::selectedColor() const
{
    return darkOrLight("#333844", "#F4F7FA");
}

QString BaseTheme::buttonIconColor() const
{
    return darkOrLight("#5FA8E0", "#1474C4");
}

// Runs opposite to fontColor: dark text in dark mode, white in light mode.
QString BaseTheme::invertedFontColor() const
{
    return darkOrLight("#0B2A63", "#FFFFFF");
}

QString BaseTheme::buttonPressedColor() const
{
    return darkOrLight("#123B85", "#0B2A63");
}

QString BaseTheme::buttonHoveredColor() const
{
    return darkOrLight("#5FA8E0", "#1474C4");
}

QString BaseTheme::toolButtonHoveredColor() const
{
    return darkOrLight("#233240", "#DBEDF8");
}

QString BaseTheme::toolButtonPressedColor() const
{
    return darkOrLight("#2C4A63", "#95CAEB");
}

QString BaseTheme::errorColor() const
{
    return darkOrLight("#B25C63", "#EEACB2");
}

QString BaseTheme::trayErrorBorderColor() const
{
    return darkOrLight("#FF6B61", "#F50C00");
}

QString BaseTheme::trayErrorTextColor() const
{
    return darkOrLight("#FF8A80", "#C80A00");
}

QString BaseTheme::warningColor() const
{
    return darkOrLight("#C98F5E", "#F4BFAB");
}

QString BaseTheme::successColor() const
{
    return darkOrLight("#5FA86A", "#9FD89F");
}

QString BaseTheme::infoColor() const
{
    return darkOrLight("#4DD9F0", "#11C7E6");
}

QString BaseTheme::infoBackgroundColor() const
{
    return darkOrLight("#242A33", "#e5f3ff");
}

} // namespace TDC
