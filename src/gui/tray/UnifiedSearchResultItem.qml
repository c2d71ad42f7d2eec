import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The content of an entry row: its icon (a thumbnail, a fallback or the provider's placeholder)
// and its title over its subline.
RowLayout {
    id: root

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false
    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                             : Style.unifiedSearchResultSmallIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color titleColor: palette.buttonText
    property color sublineColor: palette.dark

    readonly property real whiteSpace: Style.trayListItemIconSize - iconWidth

    signal clicked()

    spacing: Style.trayHorizontalMargin
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: root.clicked()

    Item {
        id: iconBox
        Layout.preferredWidth: root.iconWidth
        Layout.preferredHeight: root.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + root.whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: root.whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        // A round result (a person) shows as a circle, any other with slightly rounded corners.
        RoundedImage {
            objectName: "resultIcon"
            anchors.fill: parent
            visible: root.icons !== ""
            asynchronous: true
            cache: true
            fillMode: Image.PreserveAspectCrop
            source: visible ? "image://tray-image-provider/" + root.icons : ""
            sourceSize.width: width
            sourceSize.height: height
            radius: root.isRounded ? width / 2 : 3
        }

        Image {
            objectName: "resultPlaceholderIcon"
            anchors.fill: parent
            visible: root.iconPlaceholder !== "" && root.icons === ""
            cache: true
            source: visible ? "image://tray-image-provider/" + root.iconPlaceholder : ""
            sourceSize.width: root.iconWidth
            sourceSize.height: root.iconWidth
        }
    }

    ListItemLineAndSubline {
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: root.title.replace(/[\r\n]+/g, " ")
        sublineText: root.subline.replace(/[\r\n]+/g, " ")
        titleFontSize: root.titleFontSize
        sublineFontSize: root.sublineFontSize
    }
}
