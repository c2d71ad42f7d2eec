import QtQuick
import Qt5Compat.GraphicalEffects

// A rounded frame that casts a drop shadow. The software renderer draws no effects: there the
// frame shows without its shadow.
Item {
    id: root

    property alias color: frame.color
    property alias radius: frame.radius
    property alias border: frame.border
    property alias shadowOffset: shadow.horizontalOffset
    property alias shadowRadius: shadow.radius
    property alias shadowSamples: shadow.samples
    property alias shadowColor: shadow.color

    // Under the frame, which covers the copy of itself that the shadow draws.
    DropShadow {
        id: shadow

        objectName: "frameShadow"
        anchors.fill: frame
        source: frame
        verticalOffset: horizontalOffset
    }

    Rectangle {
        id: frame

        anchors.fill: parent
    }
}
