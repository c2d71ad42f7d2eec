import QtQuick

import Style

// The brand's field frame, behind its parent's content; the focus ring while the field has the
// focus.
Rectangle {
    anchors.fill: parent
    z: -1
    radius: Style.slightlyRoundedButtonRadius
    border.width: parent && parent.activeFocus ? Style.velFocusRingWidth : Style.thickBorderWidth
    border.color: parent && parent.activeFocus ? Style.velFocusRingColor : Style.velTrayInputField
    color: Style.velBackgroundColor
}
