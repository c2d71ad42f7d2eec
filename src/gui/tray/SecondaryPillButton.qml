import QtQuick
import QtQuick.Controls

import Style

// The second action of a row: an outlined, fully rounded button, with a tool tip when given.
PillButton {
    id: root

    property string toolTipText: ""
    property bool removeBorder: false

    textColor: Style.velTrayFontColor
    backgroundColor: Style.velPillButtonSecondaryBackgroundColor
    borderWidth: removeBorder ? 0 : 2
    textWrapMode: Text.WordWrap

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
}
