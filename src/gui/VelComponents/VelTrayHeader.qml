import QtQuick
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The header of the tray window: the account button, the website, files and featured-app buttons.
Rectangle {
    id: root

    readonly property alias currentAccountHeaderButton: accountButton
    readonly property alias openLocalFolderButton: foldersButton

    signal featuredAppButtonClicked

    implicitHeight: Style.velTrayHeaderHeight + 2 * Style.velHeaderTopMargin
    color: Style.velBackgroundColor
    radius: 0
    clip: true

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.velTrayHeaderMargin
        anchors.rightMargin: Style.velTrayHeaderMargin
        anchors.topMargin: Style.velHeaderTopMargin
        anchors.bottomMargin: Style.velHeaderTopMargin
        spacing: 0

        TrayWindowAccountMenu {
            id: accountButton
            objectName: "accountButton"
        }

        Item {
            Layout.fillWidth: true
        }

        HeaderButton {
            objectName: "websiteButton"
            Layout.rightMargin: 2
            text: qsTr("Website")
            icon.source: Style.velWebsiteIcon
            Accessible.name: qsTr("Open Cirrane in browser")
            onClicked: UserModel.openCurrentAccountServer()
        }

        TrayFoldersMenuButton {
            id: foldersButton
            objectName: "foldersButton"
            currentUser: UserModel.currentUser
            visible: !!UserModel.currentUser && UserModel.currentUser.hasLocalFolder
        }

        HeaderButton {
            objectName: "featuredAppButton"
            visible: !!UserModel.currentUser && UserModel.currentUser.isAssistantEnabled
            icon.source: UserModel.currentUser ? UserModel.currentUser.featuredAppIcon + "/" + root.palette.windowText : ""
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
            onClicked: root.featuredAppButtonClicked()
        }
    }
}
