import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// Shown when a search ended without any result.
ColumnLayout {
    id: root

    required property string text

    spacing: Style.standardSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.preferredWidth: Style.trayWindowHeaderHeight / 2
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + root.palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        text: qsTr("No results for")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    EnforcedPlainTextLabel {
        objectName: "nothingFoundTerm"
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        text: root.text
        font.pixelSize: Style.unifiedSearchPlaceholderViewTitleFontPixelSize
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
}
