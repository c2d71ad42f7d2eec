import QtQuick
import QtQuick.Controls

import Style

// The brand's check box: a rounded square filled with the accent colour and a white mark when
// checked.
CheckBox {
    id: root

    property color accentColor: Style.velCheckboxAccentColor

    hoverEnabled: false
    palette.base: Style.velBackgroundColor

    background: FocusRing {
        shown: root.visualFocus
        radius: 3
    }

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: 3
        border.width: Style.thickBorderWidth
        border.color: root.checked ? root.accentColor : Style.velTrayInputField
        color: root.checked ? root.accentColor : Style.velBackgroundColor

        Image {
            anchors.centerIn: parent
            visible: root.checked
            width: parent.width * 0.65
            height: width
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit
            source: "image://svgimage-custom-color/check.svg/white"
        }
    }

    contentItem: Text {
        text: root.text
        font: root.font
        color: Style.velTrayFontColor
        leftPadding: root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
    }
}
