import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.kelbrook.solvanekesh.desktopclient

// A button of the user-status page: an icon beside a text and an optional second line,
// bordered while hovered, highlighted or checked.
AbstractButton {
    id: root

    property string secondaryText: ""
    property bool colored: false
    property bool primary: false
    property bool highlighted: false
    readonly property bool showBorder: root.hovered || root.highlighted || root.checked
    readonly property bool hasIcon: String(root.icon.source) !== ""
    readonly property int textColumn: root.hasIcon ? 1 : 0

    hoverEnabled: true
    padding: Style.standardSpacing

    background: Rectangle {
        radius: root.primary ? Style.veryRoundedButtonRadius : Style.mediumRoundedButtonRadius
        color: root.colored ? Style.crBlue : root.palette.button
        opacity: root.colored && root.hovered ? Style.hoverOpacity : 1
        border.color: Style.crBlue
        border.width: root.showBorder ? (root.primary ? Style.normalBorderWidth : Style.thickBorderWidth) : 0

        FocusRing {
            shown: root.visualFocus
            ringColor: root.palette.buttonText
            radius: parent.radius
        }
    }

    contentItem: GridLayout {
        columns: 2
        rows: 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.standardSpacing / 2

        Image {
            Layout.row: 0
            Layout.column: 0
            Layout.rowSpan: 2
            Layout.columnSpan: root.text === "" && root.secondaryText === "" ? 2 : 1
            Layout.alignment: Qt.AlignCenter
            visible: root.hasIcon
            source: root.icon.source
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
        }

        EnforcedPlainTextLabel {
            Layout.row: 0
            Layout.column: root.textColumn
            Layout.columnSpan: root.hasIcon ? 1 : 2
            Layout.rowSpan: root.secondaryText === "" ? 2 : 1
            Layout.fillWidth: true
            text: root.text
            font.bold: root.primary
            horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
            wrapMode: Text.Wrap
        }

        EnforcedPlainTextLabel {
            Layout.row: 1
            Layout.column: root.textColumn
            Layout.columnSpan: root.hasIcon ? 1 : 2
            Layout.fillWidth: true
            visible: root.secondaryText !== ""
            text: root.secondaryText
            horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
            wrapMode: Text.Wrap
        }
    }
}
