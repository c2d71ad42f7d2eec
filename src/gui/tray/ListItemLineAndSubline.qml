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
    // Where a line too long for the width is cut.
    property int elide: Text.ElideRight

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.lineText
        elide: root.elide
        font.pixelSize: root.titleFontSize
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.sublineText
        visible: root.sublineText !== ""
        elide: root.elide
        font.pixelSize: root.sublineFontSize
    }
}
