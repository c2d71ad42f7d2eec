import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A flat header button with its text under the icon.
Button {
    id: root

    readonly property bool isHovered: root.hovered || root.visualFocus
    readonly property bool isActive: root.pressed

    flat: true
    hoverEnabled: Style.hoverEffectsEnabled
    display: AbstractButton.TextUnderIcon
    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: "transparent"
    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.velHeaderButtonWidth
    Layout.preferredHeight: Style.velHeaderButtonHeight
    Accessible.name: root.text

    background: Rectangle {
        implicitWidth: Style.velHeaderButtonWidth
        implicitHeight: Style.velHeaderButtonHeight
        radius: Style.velCornerRadius
        color: root.isActive ? Style.velButtonPressed : root.isHovered ? Style.velAccountMenuHover : "transparent"
    }

    contentItem: Column {
        topPadding: 10
        spacing: 5
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Style.headerButtonIconSize
            height: Style.headerButtonIconSize
            source: root.icon.source
            sourceSize.width: width
            sourceSize.height: height
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            font: root.font
            color: Style.velTrayFontColor
        }
    }
}
