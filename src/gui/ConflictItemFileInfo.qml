import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One version of a conflicted file: its tick, its icon, and its label, file name (where
// given), date and size.
RowLayout {
    id: root

    property alias itemSelected: selectItem.checked
    property string itemPreviewUrl: ""
    property string itemVersionLabel: ""
    property string itemFileNameLabel: ""
    property string itemDateLabel: ""
    property string itemFileSizeLabel: ""

    signal selectedChanged()

    spacing: 0

    CheckBox {
        id: selectItem
        Layout.alignment: Qt.AlignVCenter
        leftPadding: 0
        spacing: 0
        Accessible.name: root.itemVersionLabel
        onToggled: root.selectedChanged()

        FocusRing {
            shown: selectItem.visualFocus
        }
    }

    Image {
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        Layout.alignment: Qt.AlignVCenter
        source: root.itemPreviewUrl
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        Layout.leftMargin: 10
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemVersionLabel
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        // A copy's name ends in the tag that tells it from its base: a long one goes on in a
        // second line, and shows whole in a tool tip.
        EnforcedPlainTextLabel {
            objectName: "fileName"
            Layout.fillWidth: true
            visible: root.itemFileNameLabel !== ""
            text: root.itemFileNameLabel
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            ToolTip.text: root.itemFileNameLabel
            ToolTip.visible: fileNameHover.hovered
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog

            HoverHandler {
                id: fileNameHover
            }
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemDateLabel
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemFileSizeLabel
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }
    }
}
