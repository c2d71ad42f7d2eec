pragma Singleton

import QtQuick
import com.kelbrook.solvanekesh.desktopclient

// The names every QML view takes its colours, sizes, fonts and brand icons from. Colours follow
// the desktop between dark and light through Theme.darkMode and the brand theme DOZuzez; sizes
// grow with the default font. Colours and icons are read-only; sizes, margins, radii, fonts and
// hoverEffectsEnabled may be reassigned by a view, for every view of the engine.
QtObject {
    id: style

    // the default font, which the sizes below grow with
    readonly property FontMetrics fontMetrics: FontMetrics {}

    // Base
    readonly property int pixelSize: fontMetrics.font.pixelSize
    readonly property bool darkMode: Theme.darkMode

    // Colours from the themes
    readonly property color crBlue: Theme.wizardHeaderBackgroundColor
    readonly property color crHeaderTextColor: velTrayFontColor
    readonly property color crTextColor: velTrayFontColor
    readonly property color crTextBrightColor: "white"
    readonly property color crSecondaryTextColor: velTrayFontColor
    readonly property color currentUserHeaderTextColor: velTrayFontColor
    readonly property color backgroundColor: darkMode ? "#1E2126" : "#FFFFFF"
    readonly property color lightHover: darkMode ? Qt.lighter(backgroundColor, 2) : Qt.darker(backgroundColor, 1.05)
    readonly property color darkerHover: darkMode ? Qt.lighter(backgroundColor, 2.35) : Qt.darker(backgroundColor, 1.25)
    readonly property color menuBorder: darkMode ? Qt.lighter(backgroundColor, 2.5) : Qt.darker(backgroundColor, 1.5)
    readonly property color buttonBackgroundColor: DOZuzez.pillButtonSecondaryColor
    readonly property color positiveColor: Qt.rgba(0.38, 0.74, 0.38, 1)
    readonly property color accentColor: UserModel.currentUser ? UserModel.currentUser.accentColor : crBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : crBlue
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)

    // Error and info boxes
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)
    property int errorBoxStripeWidth: 4
    readonly property color infoBoxBackgroundColor: Qt.rgba(0, 0.51, 0.79, 0.1)
    property int infoBoxBorderWidth: 1
    readonly property color infoBoxBorderColor: Qt.rgba(0, 0.51, 0.79, 1)

    // Fonts
    property int topLinePixelSize: pixelSize
    property int subLinePixelSize: topLinePixelSize - 2
    property real defaultFontPtSize: fontMetrics.font.pointSize
    property real subheaderFontPtSize: defaultFontPtSize + 2
    property real headerFontPtSize: defaultFontPtSize + 4
    property real titleFontPtSize: defaultFontPtSize + 8

    // Tray window
    property real trayWindowWidth: variableSize(400)
    property real trayWindowHeight: variableSize(510)
    property int trayWindowRadius: 10
    property int halfTrayWindowRadius: 5
    property real trayWindowBorderWidth: variableSize(1)
    property real trayWindowHeaderHeight: variableSize(50)
    property int trayHorizontalMargin: 10
    property int trayModalWidth: 380
    property int trayModalHeight: 490
    property int filesActionsWidth: 380
    property int filesActionsHeight: 350
    property real trayListItemIconSize: accountAvatarSize
    property real trayDrawerMargin: trayWindowHeaderHeight
    property real thumbnailImageSizeReduction: 0.2

    // Spacing and controls
    property int standardSpacing: trayHorizontalMargin
    property int smallSpacing: 5
    property int extraSmallSpacing: 2
    property int extraExtraSmallSpacing: 1
    property int iconButtonWidth: 36
    property int standardPrimaryButtonHeight: 40
    property int smallIconSize: 16
    property int extraSmallIconSize: 8
    property real minActivityHeight: variableSize(32)
    property int minimumScrollBarWidth: 12
    property int minimumScrollBarThumbSize: 0
    property int currentAccountButtonWidth: 220
    property int currentAccountButtonRadius: 2
    property int currentAccountLabelWidth: 128
    property int normalBorderWidth: 1
    property int thickBorderWidth: 2
    property int veryRoundedButtonRadius: 100
    property int mediumRoundedButtonRadius: 8
    property int slightlyRoundedButtonRadius: 5
    property real hoverOpacity: 0.7
    readonly property url stateOnlineImageSource: Theme.stateOnlineImageSource
    readonly property url stateOfflineImageSource: Theme.stateOfflineImageSource

    // Accounts and folders
    property real accountAvatarSize: trayWindowHeaderHeight - 16
    property int accountAvatarStateIndicatorSize: 16
    property int folderStateIndicatorSize: 16
    property int accountLabelWidth: 128
    property int accountDropDownCaretSize: 10
    property int accountDropDownCaretMargin: 8
    property int trayFoldersMenuButtonStateIndicatorBottomOffset: 5
    property real trayFoldersMenuButtonDropDownCaretIconSizeFraction: 0.3
    property real trayFoldersMenuButtonMainIconSizeFraction: 1.0 - trayFoldersMenuButtonDropDownCaretIconSizeFraction
    property int addAccountButtonHeight: 50
    property int headerButtonIconSize: velIconSize

    // Activities and notifications
    property int dismissButtonSize: 26
    property int activityListButtonWidth: 32
    property int activityListButtonHeight: 32
    property int activityListButtonIconSize: 18
    property int minimumActivityItemHeight: 24
    property int accountIconsMenuMargin: 7
    property int activityLabelBaseWidth: 240
    property int tolviReplyTextFieldPreferredHeight: 34
    property int tolviReplyTextFieldPreferredWidth: 250
    property int activityItemActionPrimaryButtonMinWidth: 100
    property int activityItemActionSecondaryButtonMinWidth: 80
    property int callNotificationPrimaryButtonMinWidth: 100
    property int callNotificationPrimaryButtonMinHeight: 40
    property int roundButtonBackgroundVerticalMargins: 10
    property int roundedButtonBackgroundVerticalMargins: 5

    // User status and account lines
    property int userStatusEmojiSize: 8
    property int userStatusSpacing: trayHorizontalMargin
    property int userStatusAnchorsMargin: 2
    property int userLineSpacing: smallSpacing
    property int accountServerAnchorsMargin: 10
    property int accountLabelsSpacing: 4
    property int accountsServerMargin: 6
    property int accountLabelsAnchorsMargin: 5
    property int accountLabelsLayoutMargin: 12
    property int accountLabelsLayoutTopMargin: 10
    property bool hoverEffectsEnabled: true

    // Unified search
    property real unifiedSearchItemHeight: trayWindowHeaderHeight
    property int unifiedSearchResultTextLeftMargin: 18
    property int unifiedSearchResultTextRightMargin: 16
    property real unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    property real unifiedSearchResultSmallIconWidth: trayListItemIconSize * (1 - 2 * thumbnailImageSizeReduction)
    property int unifiedSearchResultIconLeftMargin: 12
    property int unifiedSearchResultTitleFontSize: topLinePixelSize
    property int unifiedSearchResultSublineFontSize: subLinePixelSize
    property int unifiedSearchResultSectionItemLeftPadding: 16
    property int unifiedSearchResultSectionItemVerticalPadding: 8
    property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    property int unifiedSearchInputContainerHeight: 40
    property real unifiedSearchPlaceholderViewTitleFontPixelSize: pixelSize * 1.25
    property real unifiedSearchPlaceholderViewSublineFontPixelSize: subLinePixelSize * 1.25

    // Radio buttons and the conflict dialog
    property int radioButtonCustomMarginLeftInner: 4
    property int radioButtonCustomMarginLeftOuter: 5
    property int radioButtonCustomRadius: 9
    property int radioButtonIndicatorSize: 16
    property int bigFontPixelSizeResolveConflictsDialog: 20
    property int fontPixelSizeResolveConflictsDialog: 15
    property int minimumWidthResolveConflictsDialog: 615
    property int minimumHeightResolveConflictsDialog: 350

    // Tray folder list and menus
    property real smallIconScaleFactor: 0.6
    property real trayFolderListButtonWidthScaleFactor: 1.75
    property int trayFolderStatusIndicatorSizeOffset: 2
    property real trayFolderStatusIndicatorRadiusFactor: 0.5
    property real trayFolderStatusIndicatorMouseHoverOpacityFactor: 0.2
    property real trayWindowMenuWidthFactor: 0.35
    property int trayWindowMenuOffsetX: -2
    property int trayWindowMenuOffsetY: 2
    property int trayWindowMenuEntriesMargin: 6

    // Animation (milliseconds) and progress
    property int shortAnimationDuration: 200
    property int veryLongAnimationDuration: 3000
    property int progressBarPreferredHeight: 9
    property int progressBarWidth: 100
    property int progressBarBackgroundHeight: 8
    property int progressBarContentHeight: 8
    property int progressBarRadius: 4
    property int progressBarContentBorderWidth: 1
    property int progressBarBackgroundBorderWidth: 1
    property int newActivitiesButtonWidth: 150
    property int newActivitiesButtonHeight: 40
    property real newActivitiesBgNormalOpacity: 0.8
    property real newActivitiesBgHoverOpacity: 1.0
    property int newActivityButtonDisappearTimeout: 5000
    property int newActivityButtonDisappearFadeTimeout: 250
    property int activityListScrollToTopTimerInterval: 50
    property int activityListScrollToTopVelocity: 10000

    // Brand icons: plain images ignore icon tinting, so the coloured ones carry the theme colour
    // in their image source.
    readonly property string velWebsiteIcon: DOZuzez.coloredIcon("vel-website.svg", DOZuzez.buttonIconColor)
    readonly property string velFolderIcon: DOZuzez.coloredIcon("vel-folderIcon.svg", DOZuzez.buttonIconColor)
    readonly property string velCloseColored: "image://svgimage-custom-color/close.svg/" + DOZuzez.trayFontColor
    readonly property string velActivity: DOZuzez.coloredIcon("vel-activity.svg", DOZuzez.iconDarkColor)
    readonly property string velHeaderLogoIcon: DOZuzez.velHeaderLogoIcon
    readonly property string velHeaderLogoIconThemed: DOZuzez.velHeaderLogoIconThemed
    readonly property string velAvatar: DOZuzez.coloredIcon("vel-settingsAvatar.svg", DOZuzez.iconDarkColor)
    readonly property string velAccountQuit: DOZuzez.quitIcon
    readonly property string velAccountPause: DOZuzez.pauseIcon
    readonly property string velDarkPlus: DOZuzez.plusIcon
    readonly property string velLightPlus: DOZuzez.lightPlusIcon
    readonly property string velAccountSettings: DOZuzez.settingsIcon
    readonly property string velAccountResume: DOZuzez.resumeIcon
    readonly property string velLogout: DOZuzez.logoutIcon
    readonly property string velDelete: DOZuzez.deleteIcon
    readonly property string velClipboard: DOZuzez.clipboardIcon
    readonly property string velLightClipboard: DOZuzez.lightClipboardIcon
    readonly property string velClipboardColored: DOZuzez.clipboardIconColored
    readonly property string velSyncErrorIcon: DOZuzez.coloredIcon("vel-syncstate-error.svg", DOZuzez.iconDarkColor)
    readonly property string velErrorBoxIcon: DOZuzez.coloredIcon("vel-snackbar-error.svg", DOZuzez.iconDarkColor)
    readonly property string velSyncSuccessIcon: DOZuzez.coloredIcon("vel-syncstate-success.svg", DOZuzez.iconDarkColor)
    readonly property string velOfflineIcon: DOZuzez.coloredIcon("vel-state-offline.svg", DOZuzez.iconDarkColor)
    readonly property string velChevron: DOZuzez.coloredIcon("vel-chevron.svg", DOZuzez.iconDarkColor)
    readonly property string velMore: DOZuzez.coloredIcon("vel-more.svg", DOZuzez.iconDarkColor)
    readonly property string velMoreHover: DOZuzez.moreHoverIcon

    // Brand colours
    readonly property color velIconDarkColor: DOZuzez.iconDarkColor
    readonly property color velIconColor: DOZuzez.buttonIconColor
    readonly property color velBackgroundColor: DOZuzez.trayBackgroundColor
    readonly property color velBorderColor: DOZuzez.trayBorderColor
    readonly property color velWhite: darkMode ? velBackgroundColor : "#FFFFFF"
    readonly property color velGray: "#465A75"
    readonly property color velTrayInputField: DOZuzez.trayInputFieldBorderColor
    readonly property color velHover: darkMode ? "#2D3138" : "#F2F5F8"
    readonly property color velActionHover: DOZuzez.buttonHoveredColor
    readonly property color velActionPressed: DOZuzez.buttonPressedColor
    readonly property color velSelectedColor: darkMode ? "#333844" : "#F4F7FA"
    readonly property color velHeaderBannerColor: DOZuzez.headerBannerColor
    readonly property color velButtonPressed: DOZuzez.toolButtonPressedColor
    readonly property color velAccountMenuHover: DOZuzez.toolButtonHoveredColor
    readonly property color velDarkGreen: "#096B35"
    readonly property color velTrayFontColor: DOZuzez.trayFontColor
    readonly property color velErrorBoxBorder: DOZuzez.trayErrorBorderColor
    readonly property color velErrorBoxText: DOZuzez.trayErrorTextColor
    readonly property color velMenuBorder: darkMode ? "#5B7699" : "#2E4360"
    readonly property color velSearchFieldContent: darkMode ? "#B7C1CE" : "#97A3B4"
    readonly property color velCheckboxAccentColor: darkMode ? "#1474C4" : crBlue
    readonly property color velPillButtonPrimaryBackgroundColor: DOZuzez.pillButtonPrimaryColor
    readonly property color velPillButtonSecondaryBackgroundColor: DOZuzez.pillButtonSecondaryColor
    readonly property color velPillButtonBorderColor: DOZuzez.pillButtonBorderColor
    readonly property color clipboardBackgroundColor: DOZuzez.clipboardBackgroundColor

    // Brand sizes and fonts
    property real velAccountMenuHeight: variableSize(52)
    property real velHeaderLogoHeigth: variableSize(40)
    property real velHeaderLogoTopMargin: variableSize(12)
    property real velHeaderLogoLeftMargin: variableSize(24)
    property int velCornerRadius: 8
    property real velHeaderTopMargin: variableSize(10)
    property int velSmallMargin: 8
    property int velAccountMenuItemPadding: 12
    property int velMediumMargin: 16
    property string velOpenSansRegular: "Open Sans"
    property int velFontPointSize: 9
    property int velFontPixelSizeTitle: 20
    property int velFontPixelSize: 16
    property int velFontErrortextPixelSize: 14
    property int velFontHintPixelSize: 12
    property int velFontBoldWeight: 400
    property int velFontNormalWeight: velFontBoldWeight
    property int velIconSize: 24
    property int velActivityItemDistanceToFrame: 24
    property int velFileDetailsIconSize: 58
    property int velFileDetailsHeaderModifier: 100
    property int velSearchFieldHeight: 40
    property int velAccountButtonWidth: 256
    property int velAccountButtonHeight: 68
    property int velAccountButtonRightMargin: 33
    property int velAccountButtonLeftMargin: 19
    property int velHeaderButtonWidth: 84
    property int velHeaderButtonHeight: 68
    property int velTrayHeaderHeight: 68
    property int velAccountMenuWidth: velAccountButtonWidth - 8
    property int velAccountLabelWidth: 157
    property int velTrayHeaderMargin: 11
    property int velTrayWindowWidth: 464
    property int velPillIconSize: 16
    property int velPillButtonVerticalPadding: 4
    property int velPillButtonHorizontalPadding: 10
    property real velPillButtonHoverOpacity: 0.7

    // A size grown with the default font's pixel size, to at most twice its value.
    function variableSize(size) {
        return size * (1 + Math.min(pixelSize / 100, 1));
    }

    // Some platforms give palette colours transparency; this takes it away.
    function colorWithoutTransparency(color) {
        return tintedFill(color, 1);
    }

    // A colour (or colour name) with the given alpha, for a translucent fill derived from a
    // colour that follows the theme.
    function tintedFill(color, alpha) {
        const base = Qt.tint(color, "transparent"); // a transparent tint gives the colour itself
        return Qt.rgba(base.r, base.g, base.b, alpha);
    }
}
