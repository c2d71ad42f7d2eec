pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// Lists both versions of every conflicted file and keeps the local one, the server one or
// both, for many files at once.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Solve sync conflicts")
    color: Style.velBackgroundColor
    palette.base: Style.velBackgroundColor
    palette.windowText: Style.velTrayFontColor
    palette.text: Style.velTrayFontColor
    // The list shows the first few conflicts without scrolling, as far as the screen allows.
    readonly property int rowHeight: 140
    readonly property int rowsShown: Math.max(1, Math.min(conflictListView.count, 3))

    width: Style.minimumWidthResolveConflictsDialog
    height: Math.max(minimumHeight, Math.min(content.implicitHeight + content.anchors.topMargin
                                             + content.anchors.bottomMargin, Screen.desktopAvailableHeight))
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        Systray.destroyDialog(conflictsDialog);
        close.accepted = true;
    }

    SyncConflictsModel {
        id: realModel
        // The linter does not know the list type of the conflict activities.
        // qmllint disable
        conflictActivities: conflictsDialog.allConflicts
        // qmllint enable
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15

        EnforcedPlainTextLabel {
            objectName: "conflictsHeading"
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", conflictListView.count)
                  .arg(conflictListView.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: -15
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 5

            CheckBox {
                id: allLocalVersions
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All local versions")
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)

                FocusRing {
                    shown: allLocalVersions.visualFocus
                }
            }

            CheckBox {
                id: allServerVersions
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All server versions")
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)

                FocusRing {
                    shown: allServerVersions.visualFocus
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            Layout.preferredHeight: 1
            color: conflictsDialog.palette.dark
        }

        ScrollView {
            id: conflictScrollView

            Layout.fillWidth: true
            Layout.fillHeight: true
            // Up to three rows whole, also those that long names made taller.
            Layout.preferredHeight: Math.max(conflictsDialog.rowsShown * conflictsDialog.rowHeight,
                                             conflictListView.count <= 3 ? conflictListView.contentHeight : 0)
            contentWidth: availableWidth
            rightPadding: ScrollBar.vertical.visible ? ScrollBar.vertical.width : 0
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical: ScrollBar {
                objectName: "conflictScrollBar"
                parent: conflictScrollView
                x: conflictScrollView.mirrored ? 0 : conflictScrollView.width - width
                height: conflictScrollView.availableHeight
                width: Math.max(implicitWidth, Style.minimumScrollBarWidth)
                policy: conflictListView.contentHeight > conflictScrollView.availableHeight ? ScrollBar.AlwaysOn
                                                                                           : ScrollBar.AlwaysOff
            }
            clip: true

            ListView {
                id: conflictListView
                objectName: "conflictList"
                model: realModel
                delegate: ConflictDelegate {
                    width: conflictListView.contentItem.width
                    height: Math.max(conflictsDialog.rowHeight, implicitHeight)
                }
            }
        }

        DialogButtonBox {
            Layout.fillWidth: true
            background: Rectangle {
                color: Style.velBackgroundColor
            }

            PrimaryPillButton {
                objectName: "resolveConflictsButton"
                text: qsTr("Resolve conflicts")
                font.pixelSize: Style.velFontPixelSize
                font.weight: Style.velFontNormalWeight
                // qmllint disable
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                // qmllint enable
                onClicked: {
                    realModel.applySolution();
                    Systray.destroyDialog(conflictsDialog);
                }
            }

            SecondaryPillButton {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                font.pixelSize: Style.velFontPixelSize
                font.weight: Style.velFontNormalWeight
                // qmllint disable
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                // qmllint enable
                onClicked: Systray.destroyDialog(conflictsDialog)
            }
        }
    }
}
