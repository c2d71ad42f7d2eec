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
    // The marks are squares as high as the field inside its margins. The paddings depend on the
    // field alone, never on the marks: while the window is torn down the marks go first, and
    // paddings that followed them would make the field measure its parts that are gone.
    readonly property real controlSize: Math.max(0, root.height - 2 * Style.extraSmallSpacing)
    readonly property bool hasText: root.text !== ""

    signal clearText()

    objectName: "unifiedSearchField"
    // Sized by its text alone: the style's own size also reads the placeholder, which is gone
    // before the field while the window is torn down.
    implicitWidth: root.contentWidth + root.leftPadding + root.rightPadding
    implicitHeight: Math.max(Style.tolviReplyTextFieldPreferredHeight, root.contentHeight)
    placeholderText: qsTr("Search files …")
    placeholderTextColor: root.iconColor
    color: Style.velTrayFontColor
    selectByMouse: true
    verticalAlignment: Text.AlignVCenter
    leftPadding: root.controlInset + root.controlSize + Style.smallSpacing
    rightPadding: root.controlInset + (root.hasText ? root.controlSize : 0) + Style.smallSpacing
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
        anchors.verticalCenter: parent.verticalCenter
        width: root.controlSize
        height: root.controlSize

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
        anchors.verticalCenter: parent.verticalCenter
        width: root.controlSize
        height: root.controlSize
        visible: root.hasText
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
