import QtQuick

import Style

// The keyboard focus ring around its parent, gap pixels outside it, in the text colour, which
// stands out from the window in either mode (views drawn in the palette's colours pass the
// palette's text colour instead).
Rectangle {
    property bool shown: false
    property real gap: 0
    property color ringColor: Style.velTrayFontColor

    anchors.fill: parent
    anchors.margins: -gap
    visible: shown
    color: "transparent"
    border.width: Style.thickBorderWidth
    border.color: ringColor
}
