pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The current account (avatar, name, user status) as a button that opens the account menu:
// every account, adding one, pausing or resuming all folders, settings and exit.
Button {
    id: root

    readonly property alias accountMenu: menu
    readonly property bool isHovered: root.hovered || root.visualFocus
    readonly property bool isActive: root.pressed
    // The tallest the menu may grow: the window below the header.
    property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth

    flat: true
    display: AbstractButton.IconOnly
    hoverEnabled: true
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")
    // Beside three header buttons the full width does not fit in the panel: the button gives up
    // what the row lacks, and the name and server are elided.
    Layout.fillWidth: true
    Layout.preferredWidth: Style.velAccountButtonWidth
    Layout.maximumWidth: Style.velAccountButtonWidth
    Layout.preferredHeight: Style.velAccountButtonHeight
    // The elided name, server and status whole.
    ToolTip.visible: root.hovered && !menu.visible && !!UserModel.currentUser
    ToolTip.text: !UserModel.currentUser ? ""
                  : UserModel.currentUser.name + "\n" + UserModel.currentUser.server
                    + (UserModel.currentUser.statusMessage !== "" ? "\n" + UserModel.currentUser.statusMessage : "")

    onClicked: {
        pauseEntry.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
        if (menu.visible) {
            menu.close();
        } else {
            menu.open();
        }
    }
    // The rows are built anew from the model each time the menu closes and when the button
    // is shown or hidden.
    onVisibleChanged: {
        if (root.visible) {
            root.rebuildRows();
        }
    }

    function rebuildRows() {
        userLineInstantiator.active = false;
        userLineInstantiator.active = true;
    }

    background: Rectangle {
        radius: Style.velCornerRadius
        color: root.isActive ? Style.velButtonPressed
             : menu.visible ? Style.velSelectedColor
             : root.isHovered ? Style.velAccountMenuHover : "transparent"
    }

    contentItem: RowLayout {
        spacing: 0

        Image {
            Layout.leftMargin: Style.velAccountButtonLeftMargin
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            source: UserModel.currentUser && UserModel.currentUser.avatar !== "" ? UserModel.currentUser.avatar
                                                                                  : Style.velAvatar
            sourceSize.width: width
            sourceSize.height: height
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Current account avatar")
        }

        ColumnLayout {
            Layout.leftMargin: 8
            Layout.fillWidth: true
            Layout.preferredWidth: Style.velAccountLabelWidth
            Layout.maximumWidth: Style.velAccountLabelWidth
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "currentAccountName"
                Layout.fillWidth: true
                text: UserModel.currentUser ? UserModel.currentUser.name : ""
                elide: Text.ElideRight
                color: Style.velTrayFontColor
                font.pixelSize: Style.velFontPixelSize
            }
            EnforcedPlainTextLabel {
                objectName: "currentAccountServer"
                Layout.fillWidth: true
                text: UserModel.currentUser ? UserModel.currentUser.server : ""
                elide: Text.ElideRight
                color: Style.velTrayFontColor
                font.pixelSize: Style.velFontHintPixelSize
            }
            // As wide as the names above: a long status is elided there, not drawn over the
            // header's buttons.
            RowLayout {
                Layout.fillWidth: true
                visible: !!UserModel.currentUser && UserModel.currentUser.isConnected
                         && UserModel.currentUser.serverHasUserStatus
                EnforcedPlainTextLabel {
                    visible: text !== ""
                    text: UserModel.currentUser ? UserModel.currentUser.statusEmoji : ""
                }
                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatus"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: UserModel.currentUser ? UserModel.currentUser.statusMessage : ""
                    elide: Text.ElideRight
                    color: Style.velTrayFontColor
                    font.pixelSize: Style.velFontHintPixelSize
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Image {
            Layout.rightMargin: Style.velAccountButtonRightMargin
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            source: Style.velChevron
            sourceSize.width: width
            sourceSize.height: height
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Account switcher and settings menu")
        }
    }

    Menu {
        id: menu
        objectName: "accountMenu"
        x: 2
        y: Style.trayWindowHeaderHeight + 2
        width: Style.velAccountMenuWidth
        height: Math.min(implicitHeight, root.maxMenuHeight)
        padding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        clip: true
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape
        onClosed: root.rebuildRows()

        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velBorderColor
            radius: Style.velCornerRadius
        }

        contentItem: ListView {
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: contentHeight > height
            clip: true
            currentIndex: menu.currentIndex
            ScrollBar.vertical: ScrollBar {}
        }

        Instantiator {
            id: userLineInstantiator
            model: UserModel
            delegate: UserLine {
                width: Style.velAccountMenuWidth
                onClicked: UserModel.currentUserId = index
                onRequestCloseAccountMenu: menu.close()
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }

        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Style.velBorderColor
            }
        }

        AccountMenuItem {
            objectName: "addAccountEntry"
            text: qsTr("Add account")
            icon.source: Style.velDarkPlus
            visible: Systray.enableAddAccount
            onClicked: UserModel.addAccount()
        }

        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Style.velBorderColor
            }
        }

        AccountMenuItem {
            id: pauseEntry
            objectName: "pauseEntry"
            icon.source: Systray.syncIsPaused ? Style.velAccountResume : Style.velAccountPause
            visible: Systray.anySyncFolders
            enabled: Systray.anySyncFolders
            onClicked: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        AccountMenuItem {
            objectName: "settingsEntry"
            text: qsTr("Settings")
            icon.source: Style.velAccountSettings
            onClicked: Systray.openSettings()
        }

        AccountMenuItem {
            objectName: "exitEntry"
            text: qsTr("Exit")
            icon.source: Style.velAccountQuit
            onClicked: Systray.shutdown()
        }
    }
}
