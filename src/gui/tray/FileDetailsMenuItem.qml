import QtQuick
import QtQuick.Controls

import Style

// An entry of an activity row's file-details menu.
MenuItem {
    id: root

    font.pixelSize: Style.topLinePixelSize
    leftPadding: Style.velMediumMargin
    topPadding: Style.velAccountMenuItemPadding
    bottomPadding: Style.velAccountMenuItemPadding

    background: Rectangle {
        color: root.down ? Style.velButtonPressed : root.hovered ? Style.velAccountMenuHover : "transparent"
    }
}
