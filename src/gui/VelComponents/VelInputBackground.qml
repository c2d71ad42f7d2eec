import QtQuick

import Style

// The brand's field frame, behind its parent's content; while the field has the focus the frame
// takes the text colour, which stands out from the background and from the frame's own colour.
Rectangle {
    anchors.fill: parent
    z: -1
    radius: Style.slightlyRoundedButtonRadius
    border.width: Style.thickBorderWidth
    border.color: parent && parent.activeFocus ? Style.velTrayFontColor : Style.velTrayInputField
    color: Style.velBackgroundColor
}
