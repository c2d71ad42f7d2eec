import QtQuick

import Style

// The light band that sweeps over a skeleton shape, from left to right, without end.
Rectangle {
    id: root

    property color progressGradientColor: Style.darkMode ? Qt.lighter(palette.light, 1.2) : Qt.darker(palette.light, 1.1)
    property real animationStartX: -width
    property real animationEndX: width

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "transparent" }
        GradientStop { position: 0.4; color: root.progressGradientColor }
        GradientStop { position: 0.6; color: root.progressGradientColor }
        GradientStop { position: 1.0; color: "transparent" }
    }

    NumberAnimation on x {
        from: root.animationStartX
        to: root.animationEndX
        duration: 1000
        loops: Animation.Infinite
        running: true
    }
}
