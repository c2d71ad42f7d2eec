import QtQuick
import QtQuick.Controls

import Style

// A turning arrow pair; a recolourable theme icon without its colour (ending in "/") takes the
// colour given, any other image is shown as it is.
BusyIndicator {
    id: root

    property color color: root.palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"

    contentItem: Image {
        width: Style.velIconSize
        height: Style.velIconSize
        sourceSize.width: Style.velIconSize
        sourceSize.height: Style.velIconSize
        fillMode: Image.Pad
        mipmap: true
        source: root.color.valid && root.imageSource.startsWith("image://svgimage-custom-color/")
                && root.imageSource.endsWith("/") ? root.imageSource + root.color : root.imageSource

        RotationAnimator on rotation {
            running: root.running
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
        }
    }

    onRunningChanged: root.contentItem.rotation = 0
}
