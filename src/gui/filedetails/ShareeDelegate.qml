import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// One suggestion of the sharee search: the recipient's icon and its name as plain text.
ItemDelegate {
    id: root

    required property int index
    // The row's roles; "display" and "icon" are names the button itself uses.
    required property var model
    readonly property string shareeText: root.model?.display ?? ""
    readonly property string shareeIcon: root.model?.icon ?? ""
    readonly property int type: root.model?.type ?? -1

    // The title row of a global search's results (the sharee type of that row).
    readonly property bool isResultsTitle: root.type === 1000

    // The title of the global results is no choice.
    enabled: !root.isResultsTitle
    hoverEnabled: !root.isResultsTitle
    text: root.shareeText

    // The icon stands as high as the label.
    readonly property real iconSize: labelMetrics.height

    FontMetrics {
        id: labelMetrics
        font: root.font
    }

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            objectName: "shareeIcon"
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            visible: root.shareeIcon !== ""
            source: root.shareeIcon
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "shareeLabel"
            Layout.fillWidth: true
            text: root.shareeText
            elide: Text.ElideRight
            color: root.enabled ? Style.velTrayFontColor : root.palette.placeholderText
        }
    }
}
