import QtQuick
import Qt5Compat.GraphicalEffects

// A picture drawn through an opacity mask: a rectangle with rounded corners over the part of
// the box that the picture paints, a circle when the radius is half the width; blurred first
// when blurRadius is set. The software renderer draws no effects: there the picture shows as
// it is.
Item {
    id: root

    property alias source: image.source
    property alias sourceSize: image.sourceSize
    property alias fillMode: image.fillMode
    property alias asynchronous: image.asynchronous
    property alias cache: image.cache
    readonly property alias status: image.status
    readonly property alias paintedWidth: image.paintedWidth
    readonly property alias paintedHeight: image.paintedHeight
    property real radius: 0
    property real blurRadius: 0

    // Made only where they are drawn: an effect asks for an OpenGL context when it is made,
    // which would load OpenGL beside the software renderer too.
    readonly property bool effectsDrawn: GraphicsInfo.api !== GraphicsInfo.Software
                                         && GraphicsInfo.api !== GraphicsInfo.Unknown

    Image {
        id: image

        anchors.fill: parent
        visible: !root.effectsDrawn
    }

    Loader {
        anchors.fill: parent
        active: root.effectsDrawn

        sourceComponent: Item {
            FastBlur {
                id: blurredImage

                anchors.fill: parent
                source: image
                radius: root.blurRadius
                visible: false
            }

            // A cropped picture paints more than its box: the mask never reaches past the box.
            Item {
                id: maskArea

                anchors.fill: parent
                visible: false

                Rectangle {
                    anchors.centerIn: parent
                    width: Math.min(parent.width, image.paintedWidth)
                    height: Math.min(parent.height, image.paintedHeight)
                    radius: root.radius
                }
            }

            OpacityMask {
                objectName: "roundedImageMask"
                anchors.fill: parent
                source: root.blurRadius > 0 ? blurredImage : image
                maskSource: maskArea
            }
        }
    }
}
