import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One conflicted file of the resolve-conflicts dialog: its name over its local and its server
// version, each with a tick that the model keeps. The local version names its conflict copy, so
// the user sees which two files are compared.
Item {
    id: root

    required property var model
    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property string conflictFileName

    // Long names take more lines: the row grows with them rather than letting them overlap.
    implicitHeight: rowContent.implicitHeight + rowContent.anchors.bottomMargin

    ColumnLayout {
        id: rowContent

        anchors.fill: parent
        anchors.bottomMargin: 8

        // The base's path in the sync folder; a long one takes a second line, and the whole
        // path shows as a tool tip.
        EnforcedPlainTextLabel {
            objectName: "conflictFileName"
            Layout.fillWidth: true
            text: root.existingFileName
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            ToolTip.text: root.existingFileName
            ToolTip.visible: fileNameHover.hovered
            font.bold: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog

            HoverHandler {
                id: fileNameHover
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                objectName: "localVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemFileNameLabel: root.conflictFileName
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: root.model.conflictSelected = itemSelected
            }

            ConflictItemFileInfo {
                objectName: "serverVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize
                onSelectedChanged: root.model.existingSelected = itemSelected
            }
        }
    }
}
