import QtQuick
import QtQuick.Controls

import Style

// An entry of the account menu; hidden entries take no height, as the menu's list lays its
// entries out by height.
MenuItem {
    id: root

    readonly property bool isHovered: root.hovered || root.visualFocus
    readonly property bool isActive: root.pressed

    height: root.visible ? implicitHeight : 0
    hoverEnabled: true
    font.pixelSize: Style.velFontPixelSize
    palette.windowText: Style.velTrayFontColor
    palette.buttonText: Style.velTrayFontColor
    // A highlighted entry keeps its text colour: its background is the hover colour below.
    palette.highlightedText: Style.velTrayFontColor
    icon.width: Style.smallIconSize
    icon.height: Style.smallIconSize
    icon.color: Style.velIconDarkColor
    leftPadding: Style.velMediumMargin
    topPadding: Style.velAccountMenuItemPadding
    bottomPadding: Style.velAccountMenuItemPadding
    spacing: Style.velSmallMargin
    Accessible.role: Accessible.MenuItem
    Accessible.name: root.text

    background: Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 0
        color: root.isActive ? Style.velButtonPressed : root.isHovered ? Style.velAccountMenuHover : "transparent"
    }
}
