import QtQuick
import QtQuick.Controls.Basic as Basic

import Style

// A thin, rounded progress bar filled with the given colour.
Basic.ProgressBar {
    id: root

    property color fillColor: Style.crBlue

    background: Rectangle {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: root.palette.base
        border.color: root.palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            width: root.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: root.fillColor
            border.color: root.palette.dark
            border.width: Style.progressBarContentBorderWidth
        }
    }
}
