import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.kelbrook.solvanekesh.desktopclient

// An error message on a tinted background with a stripe down its left edge; with
// showCloseButton, a title "Error" and a button that asks to close it.
Item {
    id: root

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    signal closeButtonClicked

    implicitHeight: (errorMessageLayout?.implicitHeight ?? 0) + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
        opacity: 0.2
    }

    Rectangle {
        id: stripe
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: root.backgroundColor
    }

    GridLayout {
        id: errorMessageLayout
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + stripe.width
        columns: 2

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.showCloseButton
            text: qsTr("Error")
            font.bold: true
        }

        Button {
            id: closeButton
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: root.showCloseButton
            enabled: visible
            background: null
            icon.source: "image://svgimage-custom-color/close.svg"
            icon.color: closeButton.palette.buttonText
            Accessible.name: qsTr("Close")
            onClicked: root.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: root.text
            wrapMode: Text.WordWrap
        }
    }
}
