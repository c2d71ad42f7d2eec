pragma Singleton

import QtQuick

// Sizes, colours and fonts of the tray views. Sizes follow the font, so a larger font grows
// the window instead of clipping it.
QtObject {
    readonly property FontMetrics metrics: FontMetrics {}
    readonly property SystemPalette systemPalette: SystemPalette {}

    readonly property bool darkMode: systemPalette.window.hslLightness < 0.5

    // Spacing and sizes.
    readonly property int smallSpacing: Math.round(metrics.height / 4)
    readonly property int standardSpacing: Math.round(metrics.height / 2)
    readonly property int trayHorizontalMargin: Math.round(metrics.height * 0.6)
    readonly property int trayListItemIconSize: Math.round(metrics.height * 2)
    readonly property int velIconSize: Math.round(metrics.height * 2)
    readonly property int minActivityHeight: Math.round(metrics.height * 2.5)
    readonly property int velActivityItemDistanceToFrame: Math.round(metrics.height / 2)
    readonly property int velActivityItemWidthModifier: -Math.round(metrics.height * 2.5)
    readonly property int velMediumMargin: Math.round(metrics.height * 0.8)
    readonly property int velAccountMenuItemPadding: Math.round(metrics.height / 3)
    readonly property int velCornerRadius: 6
    readonly property int mediumRoundedButtonRadius: 6
    readonly property int trayWindowRadius: 10
    readonly property int minimumScrollBarWidth: 8
    readonly property int minimumScrollBarThumbSize: Math.round(metrics.height * 2)
    readonly property int activityListButtonWidth: Math.round(metrics.height * 1.6)
    readonly property int activityListButtonHeight: Math.round(metrics.height * 1.6)
    readonly property int activityListButtonIconSize: Math.round(metrics.height * 0.9)
    readonly property int standardPrimaryButtonHeight: Math.round(metrics.height * 2)
    readonly property int tolviReplyTextFieldPreferredWidth: 250
    readonly property int tolviReplyTextFieldPreferredHeight: 34
    readonly property int activityListScrollToTopTimerInterval: 50
    readonly property int activityListScrollToTopVelocity: 10000

    // Fonts.
    readonly property string velOpenSansRegular: "Open Sans"
    readonly property int velFontHintPixelSize: Math.round(metrics.font.pixelSize > 0 ? metrics.font.pixelSize * 0.85 : 11)
    readonly property int topLinePixelSize: Math.round(metrics.font.pixelSize > 0 ? metrics.font.pixelSize : 13)

    // Colours, dark and light.
    readonly property color velBackgroundColor: darkMode ? "#1E2126" : "#FFFFFF"
    readonly property color velWhite: darkMode ? "#1E2126" : "#FFFFFF"
    readonly property color velHover: darkMode ? "#2C3440" : "#E6EEF8"
    readonly property color velTrayFontColor: darkMode ? "#D6E4F5" : "#000000"
    readonly property color velBorderColor: darkMode ? "#5B7699" : "#C6D2E0"
    readonly property color velMenuBorder: darkMode ? "#5B7699" : "#C6D2E0"
    readonly property color velButtonPressed: darkMode ? "#34455C" : "#CCDAEA"
    readonly property color velAccountMenuHover: darkMode ? "#2C3440" : "#E6EEF8"
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? "#FFFFFF" : "#02306A"

    // Icons.
    readonly property string velActivity: "qrc:///client/theme/vel/vel-activity.svg"
    readonly property string velMore: "qrc:///client/theme/vel/vel-more.svg"
    readonly property string velMoreHover: "qrc:///client/theme/vel/vel-more-hover.svg"
}
