import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One entry of the folder menu: a folder icon with an optional overlay, the title and a
// second line, and a tool tip with the whole path.
MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/account-group.svg/" + root.palette.buttonText
    property string backgroundIconSource: ""
    property string toolTipText: root.text

    ToolTip {
        visible: root.hovered && root.toolTipText !== ""
        text: root.toolTipText
        contentItem: Label {
            text: root.toolTipText
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
            wrapMode: Text.Wrap
        }
        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velBorderColor
            border.width: 1
            radius: 4
        }
    }

    // Entries stand in a list of their own, not in the menu's: they follow the pointer and mark
    // themselves, wherever the desktop leaves hover effects off.
    hoverEnabled: true
    highlighted: root.hovered || root.visualFocus

    leftPadding: Style.trayWindowMenuEntriesMargin
    rightPadding: Style.trayWindowMenuEntriesMargin
    topPadding: Style.extraSmallSpacing
    bottomPadding: Style.extraSmallSpacing
    // Both lines fit, however large the font: the entry grows rather than overlap the next.
    implicitHeight: Math.max(Style.standardPrimaryButtonHeight,
                             root.implicitContentHeight + root.topPadding + root.bottomPadding)

    contentItem: RowLayout {
        spacing: Style.trayHorizontalMargin

        // Of one size in every entry: an entry whose name takes two lines is taller, not its icon.
        CRIconWithBackgroundImage {
            readonly property real size: Style.standardPrimaryButtonHeight * Style.smallIconScaleFactor

            Layout.preferredWidth: size
            Layout.preferredHeight: size
            Layout.alignment: Qt.AlignVCenter
            source: root.backgroundIconSource
            icon.source: root.iconSource
            icon.width: size * Style.smallIconScaleFactor
            icon.height: size * Style.smallIconScaleFactor
        }

        ListItemLineAndSubline {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Style.extraSmallSpacing
            lineText: root.text
            sublineText: root.subline
            // The folder's own name whole; of the path above it, the part nearest to it.
            wrapLine: true
            sublineElide: Text.ElideLeft
        }
    }
}
