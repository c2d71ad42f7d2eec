import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// A text field with a submit button inside its right end.
TextField {
    id: root

    readonly property color accentColor: Style.crBlue
    readonly property color secondaryColor: root.palette.placeholderText
    readonly property alias submitButton: submitButton
    property bool validInput: true

    implicitHeight: Math.max(Style.tolviReplyTextFieldPreferredHeight, root.contentHeight)
    rightPadding: submitButton.width
    selectByMouse: true
    verticalAlignment: Qt.AlignVCenter

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        border.width: Style.normalBorderWidth
        border.color: root.activeFocus ? (root.validInput ? root.accentColor : Style.errorBoxBackgroundColor)
                                       : root.secondaryColor
        color: root.palette.base
    }

    Button {
        id: submitButton
        objectName: "submitButton"

        // The style's accent colour is the current account's.
        readonly property color tint: submitButton.hovered && submitButton.enabled && UserModel.currentUser
                                      ? Style.accentColor : root.secondaryColor

        anchors.top: root.top
        anchors.right: root.right
        anchors.margins: 1

        width: height
        height: root.height

        flat: true
        background: null
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: submitButton.tint
        enabled: root.text !== "" && root.validInput

        onClicked: root.accepted()
    }
}
