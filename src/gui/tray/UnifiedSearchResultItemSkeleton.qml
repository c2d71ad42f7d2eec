import QtQuick

import Style

// One placeholder row while the first results are awaited: an icon circle and two bars, each
// swept by a band placed at the row's left edge, so that the bands of all shapes line up.
Item {
    id: root

    property int iconWidth: Style.unifiedSearchResultIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color baseGradientColor: palette.light
    property int animationRectangleWidth: Style.trayWindowWidth

    readonly property real whiteSpace: Style.trayListItemIconSize - iconWidth
    readonly property real iconX: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
    readonly property real barsX: iconX + iconWidth + whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
                                  + Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    // An inline component sees none of the ids around it: what it needs comes in as properties.
    component Shape: Rectangle {
        id: shape
        // Where the shape stands in the row: its band starts that far to the left.
        property real rowX: x
        property int bandWidth: 0
        clip: true

        UnifiedSearchResultItemSkeletonGradientRectangle {
            width: shape.bandWidth
            height: shape.height
            animationStartX: -width - shape.rowX
            animationEndX: width - shape.rowX
        }
    }

    Shape {
        color: root.baseGradientColor
        bandWidth: root.animationRectangleWidth
        x: root.iconX
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconWidth
        height: root.iconWidth
        radius: width / 2
    }

    Column {
        id: bars
        x: root.barsX
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - root.barsX - Style.trayHorizontalMargin
        spacing: Style.standardSpacing

        Shape {
            color: root.baseGradientColor
            bandWidth: root.animationRectangleWidth
            rowX: root.barsX
            width: bars.width
            height: root.titleFontSize
            radius: Style.veryRoundedButtonRadius
        }

        Shape {
            color: root.baseGradientColor
            bandWidth: root.animationRectangleWidth
            rowX: root.barsX
            width: bars.width
            height: root.sublineFontSize
            radius: Style.veryRoundedButtonRadius
        }
    }
}
