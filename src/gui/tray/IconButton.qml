import QtQuick
import QtQuick.Controls

import Style

// A flat button that shows an icon and, while hovered, a tool tip.
AbstractButton {
    id: root

    property string iconSource: ""
    property string toolTipText: ""
    property bool customHoverEnabled: true

    hoverEnabled: customHoverEnabled
    display: AbstractButton.IconOnly
    icon.source: root.iconSource

    ToolTip.visible: root.hovered && root.toolTipText !== ""
    ToolTip.text: root.toolTipText

    background: Rectangle {
        color: root.hovered ? palette.highlight : "transparent"
        radius: Style.slightlyRoundedButtonRadius
        opacity: root.hovered ? Style.hoverOpacity : 1
        // The keyboard focus ring, in the text colour.
        border.width: root.visualFocus ? Style.thickBorderWidth : 0
        border.color: Style.velTrayFontColor
    }

    contentItem: Image {
        source: root.iconSource
        fillMode: Image.PreserveAspectFit
        sourceSize.width: root.width
        sourceSize.height: root.height
    }
}
