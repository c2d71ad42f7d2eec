import QtQuick
import QtQuick.Controls

import Style

// The main action of a row: a filled, fully rounded button.
Button {
    id: root

    property color bgColor: Style.adjustedCurrentUserHeaderColor

    background: Rectangle {
        radius: height / 2
        color: root.bgColor
        opacity: root.down ? 0.8 : 1
    }
    contentItem: Label {
        text: root.text
        textFormat: Text.PlainText
        color: Style.velBackgroundColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
