import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The content of a provider's fetch-more row: the text, or a busy indicator while the next
// page is fetched.
ColumnLayout {
    id: root

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.unifiedSearchResultTitleFontSize
    property color textColor: palette.dark

    signal clicked()

    Accessible.role: Accessible.ListItem
    Accessible.name: loadMoreLabel.text
    Accessible.onPressAction: root.clicked()

    EnforcedPlainTextLabel {
        id: loadMoreLabel
        objectName: "loadMoreLabel"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Load more results")
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: root.fontSize
        color: root.textColor
        visible: !root.isFetchMoreInProgress
    }

    BusyIndicator {
        objectName: "fetchMoreBusyIndicator"
        Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
        Layout.preferredWidth: root.height * 0.7
        Layout.preferredHeight: root.height * 0.7
        visible: root.isFetchMoreInProgress && root.isWithinViewPort
        running: visible
    }
}
