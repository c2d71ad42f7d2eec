import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// Shown while the search field has focus and nothing is typed yet.
ColumnLayout {
    id: root

    spacing: Style.standardSpacing

    Item {
        Layout.fillHeight: true
    }

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Style.trayWindowHeaderHeight / 2
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + root.palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Start typing to search")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
    }

    Item {
        Layout.fillHeight: true
    }
}
