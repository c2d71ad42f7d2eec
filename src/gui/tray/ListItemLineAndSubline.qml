import QtQuick
import QtQuick.Layouts

import Style

// A title over a smaller second line; the second line hides while it is empty.
ColumnLayout {
    id: root

    property string lineText: ""
    property string sublineText: ""
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.lineText
        elide: Text.ElideRight
        font.pixelSize: root.titleFontSize
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.sublineText
        visible: root.sublineText !== ""
        elide: Text.ElideRight
        font.pixelSize: root.sublineFontSize
    }
}
