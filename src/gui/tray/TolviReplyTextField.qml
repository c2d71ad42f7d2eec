import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient

import Style

// The field under a chat notification for a reply from the tray. Enter or the send button
// hands the text on through sendReply; an empty text is never sent.
TextField {
    id: root

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (root.text !== "") {
            root.sendReply(root.text);
        }
    }

    implicitHeight: Style.tolviReplyTextFieldPreferredHeight
    rightPadding: sendReplyMessageButton.width
    placeholderText: qsTr("Reply to …")
    Accessible.name: placeholderText

    onAccepted: root.sendReplyMessage()

    // With the keyboard focus the frame takes the text colour and the fields' focus width.
    background: Rectangle {
        radius: Style.trayWindowRadius
        color: root.palette.base
        border.color: root.activeFocus ? root.palette.text : root.palette.dark
        border.width: root.activeFocus ? Style.thickBorderWidth : 1
    }

    Button {
        id: sendReplyMessageButton
        objectName: "sendReplyButton"

        anchors.right: parent.right
        anchors.top: parent.top
        width: Style.tolviReplyTextFieldPreferredWidth * 0.12
        height: parent.height

        flat: true
        opacity: 0.8
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/send.svg/" + root.palette.dark
        icon.color: hovered || !enabled ? root.palette.dark : Style.accentColor
        background: null

        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        Accessible.name: ToolTip.text

        onClicked: root.sendReplyMessage()

        FocusRing {
            shown: sendReplyMessageButton.visualFocus
            ringColor: root.palette.text
            radius: Style.trayWindowRadius
        }
    }
}
