import QtQuick
import QtQuick.Controls

import Style

// The header of one provider's block of results.
EnforcedPlainTextLabel {
    required property string section

    text: section
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
