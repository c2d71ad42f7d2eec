import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A tab with a recoloured icon over its text and an underline while checked or hovered.
TabButton {
    id: root

    property string svgCustomColorSource: ""

    readonly property color elementColor: root.checked || root.hovered ? root.palette.buttonText : root.palette.windowText

    padding: Style.smallSpacing

    TextMetrics {
        id: boldMetrics
        font.bold: true
        font.family: root.font.family
        font.pixelSize: root.font.pixelSize
        text: root.text
    }

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.pressed ? root.palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: root.checked ? 0 : 2

            source: root.svgCustomColorSource !== "" ? root.svgCustomColorSource + "/" + root.elementColor : ""
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
        }

        Label {
            Layout.fillWidth: true

            text: root.text
            horizontalAlignment: Text.AlignHCenter
            font.bold: root.checked
            color: root.elementColor
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: boldMetrics.advanceWidth + Style.standardSpacing * 2
            Layout.preferredHeight: 2

            color: root.checked || root.hovered ? root.palette.highlight : root.palette.base
        }

    }
}
