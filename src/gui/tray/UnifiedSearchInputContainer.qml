import QtQuick
import QtQuick.Controls

import Style

// The search field of the tray: a busy indicator while searching, else the search mark; a
// clear mark while it holds text.
TextField {
    id: root

    property bool isSearchInProgress: false
    readonly property color iconColor: Style.velSearchFieldContent
    readonly property int controlInset: Style.smallSpacing

    signal clearText()

    objectName: "unifiedSearchField"
    implicitHeight: Math.max(Style.tolviReplyTextFieldPreferredHeight, root.contentHeight)
    placeholderText: qsTr("Search files …")
    placeholderTextColor: root.iconColor
    color: Style.velTrayFontColor
    selectByMouse: true
    verticalAlignment: Text.AlignVCenter
    leftPadding: root.controlInset + leadingControl.width + Style.smallSpacing
    rightPadding: root.controlInset + (trailingControl.visible ? trailingControl.width : 0) + Style.smallSpacing
    Accessible.name: root.placeholderText

    background: Rectangle {
        radius: 5
        color: Style.velBackgroundColor
        border.width: 1
        border.color: Style.velMenuBorder
    }

    Item {
        id: leadingControl
        anchors.left: parent.left
        anchors.leftMargin: root.controlInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height

        BusyIndicator {
            objectName: "searchBusyIndicator"
            anchors.fill: parent
            padding: 0
            visible: root.isSearchInProgress
            running: visible
            palette.dark: root.iconColor
        }

        Image {
            objectName: "searchMark"
            anchors.fill: parent
            visible: !root.isSearchInProgress
            fillMode: Image.PreserveAspectFit
            smooth: true
            source: "image://svgimage-custom-color/search.svg/" + root.iconColor
            sourceSize.width: width
            sourceSize.height: height
        }
    }

    Image {
        id: trailingControl
        objectName: "clearSearchMark"
        anchors.right: parent.right
        anchors.rightMargin: root.controlInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        visible: root.text !== ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: "image://svgimage-custom-color/clear.svg/" + root.iconColor
        sourceSize.width: width
        sourceSize.height: height
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Clear search")

        MouseArea {
            anchors.fill: parent
            onClicked: root.clearText()
        }
    }
}
