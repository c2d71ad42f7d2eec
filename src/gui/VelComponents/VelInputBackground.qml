import QtQuick

import Style

// The brand's field frame, behind its parent's content.
Rectangle {
    anchors.fill: parent
    z: -1
    radius: Style.slightlyRoundedButtonRadius
    border.width: Style.thickBorderWidth
    border.color: Style.velTrayInputField
    color: Style.velBackgroundColor
}
