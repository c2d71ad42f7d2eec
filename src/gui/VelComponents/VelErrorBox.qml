import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// An error message in the brand's tinted box with its error icon and the title "Error".
Item {
    id: root

    property string text: ""

    implicitHeight: errorLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: Style.tintedFill(Style.velErrorBoxBorder, 0.2)
        border.color: Style.velErrorBoxBorder
        border.width: Style.thickBorderWidth
        radius: Style.velCornerRadius
    }

    GridLayout {
        id: errorLayout
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        columns: 2

        Image {
            Layout.rightMargin: Style.standardSpacing
            source: Style.velErrorBoxIcon
            sourceSize.width: 24
            sourceSize.height: 24
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Error")
            font.pixelSize: Style.velFontPixelSize
            font.weight: Style.velFontBoldWeight
            color: Style.velErrorBoxText
        }

        Label {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: root.text
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            font.pixelSize: Style.velFontErrortextPixelSize
            font.weight: Style.velFontNormalWeight
        }
    }
}
