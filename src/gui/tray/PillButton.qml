import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient

import Style

// A fully rounded button with its text and an optional icon beside it; the pill buttons set
// its colours and border.
Button {
    id: root

    property string iconSource: ""
    property bool isMouseOver: false
    property int textWrapMode: Text.WordWrap
    property color textColor: "white"
    property color backgroundColor: Style.velPillButtonPrimaryBackgroundColor
    property int borderWidth: 2

    hoverEnabled: false
    leftPadding: Style.velPillButtonHorizontalPadding
    rightPadding: Style.velPillButtonHorizontalPadding

    background: Rectangle {
        color: root.backgroundColor
        border.color: Style.velPillButtonBorderColor
        border.width: root.borderWidth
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

        // Outside the pill: on its own colour a ring would not stand out.
        FocusRing {
            shown: root.visualFocus
            gap: Style.thickBorderWidth + 1
            radius: height / 2
        }
    }

    // The content's natural size; the row itself is centred over the button.
    contentItem: Item {
        implicitWidth: label.implicitWidth + (root.iconSource !== "" ? Style.velPillIconSize + row.spacing : 0)
                       + 2 * row.padding
        implicitHeight: row.implicitHeight
    }

    Row {
        id: row

        anchors.centerIn: parent
        spacing: Style.velPillButtonVerticalPadding
        padding: Style.velPillButtonVerticalPadding

        Text {
            id: label

            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - root.leftPadding - root.rightPadding
                            - (root.iconSource !== "" ? Style.velPillIconSize + row.spacing : 0))
            text: root.text
            color: root.textColor
            font.weight: Style.velFontNormalWeight
            font.pixelSize: Style.velFontHintPixelSize
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: root.textWrapMode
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
