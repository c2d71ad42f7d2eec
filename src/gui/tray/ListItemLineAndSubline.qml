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
    property int sublineElide: root.elide
    // A title that must read whole wraps instead of being cut.
    property bool wrapLine: false

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.lineText
        elide: root.wrapLine ? Text.ElideNone : root.elide
        wrapMode: root.wrapLine ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
        font.pixelSize: root.titleFontSize
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: root.sublineText
        visible: root.sublineText !== ""
        elide: root.sublineElide
        font.pixelSize: root.sublineFontSize
    }
}
