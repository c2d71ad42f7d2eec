import QtQuick
import Qt5Compat.GraphicalEffects

// A rounded frame that casts a drop shadow. The software renderer draws no effects: there the
// frame shows without its shadow, which is then not made at all (an effect asks for an OpenGL
// context when it is made).
Item {
    id: root

    property alias color: frame.color
    property alias radius: frame.radius
    property alias border: frame.border
    property real shadowOffset: 0
    property real shadowRadius: 4
    property int shadowSamples: 9
    property color shadowColor: "black"

    // Under the frame, which covers the copy of itself that the shadow draws.
    Loader {
        anchors.fill: frame
        active: GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown

        sourceComponent: DropShadow {
            objectName: "frameShadow"
            source: frame
            horizontalOffset: root.shadowOffset
            verticalOffset: root.shadowOffset
            radius: root.shadowRadius
            samples: root.shadowSamples
            color: root.shadowColor
        }
    }

    Rectangle {
        id: frame

        anchors.fill: parent
    }
}
