import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// A wrapping text area that grows with its text, with a submit button in its lower right corner.
TextArea {
    id: root

    readonly property color accentColor: root.palette.highlight
    readonly property color secondaryColor: root.palette.placeholderText
    readonly property alias submitButton: submitButton

    rightPadding: submitButton.width
    wrapMode: TextEdit.Wrap
    selectByMouse: true

    Button {
        id: submitButton
        objectName: "submitButton"

        // The style's accent colour is the current account's.
        readonly property color tint: submitButton.hovered && submitButton.enabled && UserModel.currentUser
                                      ? Style.accentColor : root.secondaryColor

        anchors.bottom: root.bottom
        anchors.right: root.right
        anchors.margins: 1

        width: height
        height: root.height

        flat: true
        background: null
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: submitButton.tint
        enabled: root.text !== ""

        onClicked: root.editingFinished()
    }
}
