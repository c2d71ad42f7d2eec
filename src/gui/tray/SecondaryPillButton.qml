import QtQuick
import QtQuick.Controls

import Style

// The second action of a row: an outlined, fully rounded button, with a tool tip when given.
Button {
    id: root

    property string iconSource: ""
    property string toolTipText: ""
    property bool isMouseOver: false
    property bool removeBorder: false
    property color textColor: Style.velTrayFontColor
    property color backgroundColor: Style.velPillButtonSecondaryBackgroundColor

    hoverEnabled: false
    leftPadding: Style.velPillButtonHorizontalPadding
    rightPadding: Style.velPillButtonHorizontalPadding

    ToolTip {
        visible: root.toolTipText !== "" && root.isMouseOver
        text: root.toolTipText
        contentItem: Text {
            text: root.toolTipText
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
        }
        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velBorderColor
            border.width: 1
            radius: 4
        }
    }

    background: Rectangle {
        color: root.backgroundColor
        border.color: Style.velPillButtonBorderColor
        border.width: root.removeBorder ? 0 : 2
        radius: height / 2
        opacity: root.isMouseOver ? Style.velPillButtonHoverOpacity : 1.0

        Behavior on opacity {
            NumberAnimation { duration: Style.shortAnimationDuration }
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            onEntered: root.isMouseOver = true
            onExited: root.isMouseOver = false
        }
    }

    contentItem: Row {
        spacing: Style.velPillButtonVerticalPadding
        padding: Style.velPillButtonVerticalPadding

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - root.leftPadding - root.rightPadding
                            - (root.iconSource !== "" ? Style.velPillIconSize + Style.velPillButtonVerticalPadding : 0))
            text: root.text
            color: root.textColor
            font.weight: Style.velFontNormalWeight
            font.pixelSize: Style.velFontHintPixelSize
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.WordWrap
        }

        Image {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconSource !== ""
            source: root.iconSource
            width: Style.velPillIconSize
            height: Style.velPillIconSize
        }
    }
}
