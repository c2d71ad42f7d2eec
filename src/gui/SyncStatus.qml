import QtQuick
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The tray header's line of overall sync state: icon, status, progress, detail, and the
// buttons for conflicts, for signing in again and for the terms of service.
RowLayout {
    id: root

    property SyncStatusSummary model: SyncStatusSummary {}
    property color accentColor: Style.accentColor

    spacing: Style.trayHorizontalMargin

    CRBusyIndicator {
        id: syncIcon
        objectName: "syncStatusIcon"
        Layout.preferredWidth: Style.velIconSize
        Layout.preferredHeight: Style.velIconSize
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        Layout.leftMargin: Style.velActivityItemDistanceToFrame
        padding: 0
        imageSource: root.model.syncIcon
        // A spinning icon slowed transfers down while the tray was open.
        running: false
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        Layout.rightMargin: Style.velActivityItemDistanceToFrame

        EnforcedPlainTextLabel {
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: root.model.syncStatusString
            wrapMode: Text.Wrap
            font.pixelSize: Style.velFontPixelSize
            font.weight: Style.velFontBoldWeight
            color: Style.velTrayFontColor
        }

        Loader {
            objectName: "syncProgressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            // The linter knows no 64-bit integer type; the loaded bar reaches the ids around it (a
            // bound component cannot be loaded by a Loader on this Qt).
            // qmllint disable
            active: root.model.syncing && root.model.totalFiles > 0
            visible: active
            sourceComponent: CRProgressBar {
                value: root.model.syncProgress
                fillColor: root.accentColor
            }
            // qmllint enable
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetail"
            Layout.fillWidth: true
            text: root.model.syncStatusDetailString
            visible: root.model.syncStatusDetailString !== ""
            wrapMode: Text.Wrap
            color: Style.velTrayFontColor
        }
    }

    PrimaryPillButton {
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.alignment: Qt.AlignVCenter
        readonly property var activityModel: UserModel.currentUser ? UserModel.currentUser.activityModel : null
        visible: activityModel !== null && activityModel.hasSyncConflicts && !root.model.syncing
                 && UserModel.currentUser.hasLocalFolder && UserModel.currentUser.isConnected
        enabled: visible
        text: qsTr("Resolve conflicts")
        font.pixelSize: Style.velFontPixelSize
        font.weight: Style.velFontBoldWeight
        onClicked: Systray.createResolveConflictsDialog(activityModel.allConflicts)
    }

    PrimaryPillButton {
        objectName: "signInButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.alignment: Qt.AlignVCenter
        visible: UserModel.currentUser !== null && UserModel.currentUser.isSignedOut
        enabled: visible
        text: qsTr("Sign in")
        font.pixelSize: Style.velFontPixelSize
        font.weight: Style.velFontBoldWeight
        onClicked: UserModel.login(UserModel.currentUserId)
    }

    SecondaryPillButton {
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.alignment: Qt.AlignVCenter
        visible: UserModel.currentUser !== null && UserModel.currentUser.needsToSignTermsOfService
        enabled: visible
        text: qsTr("Open browser")
        onClicked: UserModel.openCurrentAccountServer()
    }
}
