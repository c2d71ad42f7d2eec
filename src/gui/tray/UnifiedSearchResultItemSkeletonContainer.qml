pragma ComponentBehavior: Bound

import QtQuick

import Style

// The placeholder of the result list: a section header and as many skeleton rows as fit.
Column {
    id: root

    property int animationRectangleWidth: Style.trayWindowWidth

    Accessible.role: Accessible.List
    Accessible.name: qsTr("Search results skeleton")

    TextMetrics {
        id: headerMetrics
        text: "Dummy text"
        font.pixelSize: Style.unifiedSearchResultTitleFontSize
    }

    Item {
        width: root.width
        height: headerMetrics.boundingRect.height + Style.unifiedSearchResultSectionItemVerticalPadding

        Rectangle {
            id: header
            x: Style.unifiedSearchResultSectionItemLeftPadding
            y: Style.unifiedSearchResultSectionItemVerticalPadding / 2
            width: headerMetrics.boundingRect.width
            height: headerMetrics.boundingRect.height
            radius: Style.veryRoundedButtonRadius
            color: root.palette.light
            clip: true

            UnifiedSearchResultItemSkeletonGradientRectangle {
                width: root.animationRectangleWidth
                height: header.height
                animationStartX: -width - header.x
                animationEndX: width - header.x
            }
        }
    }

    Repeater {
        objectName: "skeletonRows"
        model: Math.ceil(root.height / Style.trayWindowHeaderHeight)

        UnifiedSearchResultItemSkeleton {
            width: root.width
            height: Style.trayWindowHeaderHeight
            animationRectangleWidth: root.animationRectangleWidth
        }
    }
}
