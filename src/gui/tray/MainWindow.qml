pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// The tray window: the logo, the header with the account button, the banner of accounts with
// sync problems, and the places of search, sync status and activities.
ApplicationWindow {
    id: trayWindow

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight
                                         - 2 * Style.trayWindowBorderWidth

    title: Systray.windowTitle
    // As a normal window it is square.
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.velTrayWindowWidth
    height: Style.trayWindowHeight
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    font.family: Style.velOpenSansRegular
    font.pixelSize: Style.velFontPixelSize
    font.weight: Style.velFontBoldWeight
    palette.base: Style.velBackgroundColor
    palette.windowText: Style.velTrayFontColor
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !trayWindow.active) {
            trayWindow.hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false

    Connections {
        target: Systray
        function onIsOpenChanged() {
            if (Systray.isOpen) {
                header.currentAccountHeaderButton.accountMenu.close();
                UserModel.refreshSyncErrorUsers();
            }
        }
        function onShowErrorMessageDialog(error) {
            errorDialogComponent.createObject(trayWindow, {text: error});
        }
    }

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            header.currentAccountHeaderButton.accountMenu.close();
        }
    }

    Component {
        id: errorDialogComponent
        MessageDialog {
            id: errorDialog
            title: Systray.windowTitle
            buttons: Dialog.Ok
            Component.onCompleted: errorDialog.open()
            onAccepted: errorDialog.destroy()
            onRejected: errorDialog.destroy()
        }
    }

    background: Rectangle {
        radius: 0
        color: Style.velBackgroundColor
        border.width: Style.trayWindowBorderWidth
        border.color: trayWindow.palette.dark
    }

    Rectangle {
        id: trayWindowMainItem
        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        clip: true
        color: trayWindow.palette.base
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

        MouseArea {
            anchors.fill: parent
            onClicked: trayWindowMainItem.forceActiveFocus()
        }

        HeaderLogo {
            id: logo
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Style.velHeaderLogoHeigth
        }

        VelTrayHeader {
            id: header
            objectName: "trayHeader"
            anchors.top: logo.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        Button {
            id: syncProblemBanner
            objectName: "syncProblemBanner"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            visible: UserModel.hasSyncErrors
                     && !(UserModel.syncErrorUserCount === 1 && UserModel.firstSyncErrorUserId === UserModel.currentUserId)
            text: UserModel.syncErrorUserCount <= 1
                  ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                  : qsTr("Issues with several accounts")
            Accessible.name: syncProblemBanner.text
            topPadding: 4
            bottomPadding: 4
            leftPadding: Style.trayHorizontalMargin
            rightPadding: Style.trayHorizontalMargin
            onClicked: {
                if (UserModel.firstSyncErrorUserId >= 0) {
                    UserModel.currentUserId = UserModel.firstSyncErrorUserId;
                }
            }

            contentItem: Label {
                text: syncProblemBanner.text
                font.bold: true
                font.pixelSize: Style.velFontPixelSize
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Style.velTrayFontColor
            }

            background: Rectangle {
                radius: Style.slightlyRoundedButtonRadius
                color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g,
                               Style.errorBoxBackgroundColor.b, 0.2)
                border.width: Style.normalBorderWidth
                border.color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g,
                                      Style.errorBoxBackgroundColor.b, 0.6)
            }
        }

        // Search and the sync status of the account come here.
        Label {
            id: notBuiltYet
            objectName: "notBuiltYet"
            anchors.top: syncProblemBanner.visible ? syncProblemBanner.bottom : header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            text: qsTr("Search and the sync status are not built yet.")
            wrapMode: Text.Wrap
            color: Style.velTrayFontColor
        }

        ActivityList {
            id: activityList
            objectName: "activityList"
            anchors.top: notBuiltYet.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: UserModel.currentUser !== null
            model: UserModel.currentUser ? UserModel.currentUser.activityModel : null
        }
    }
}
