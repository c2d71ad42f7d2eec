pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// One account in the account menu: avatar, name, server, user status, a sync-status mark when
// the account needs attention, and its actions (log in or out, remove).
AbstractButton {
    id: root

    required property int index
    required property string name
    required property string server
    required property string avatar
    required property bool isConnected
    required property bool serverHasUserStatus
    required property string statusEmoji
    required property string statusMessage
    required property bool syncStatusOk
    required property url syncStatusIcon
    required property bool canLogout

    readonly property bool isHovered: root.hovered || root.visualFocus
    readonly property bool isActive: root.pressed
    readonly property color statusItemColor: Style.velTrayFontColor

    signal requestCloseAccountMenu

    // Grows with the status line under the name and server.
    height: Math.max(Style.velAccountMenuHeight, line.implicitHeight + root.topPadding + root.bottomPadding)
    leftPadding: Style.velMediumMargin
    topPadding: Style.velSmallMargin
    bottomPadding: Style.velSmallMargin
    hoverEnabled: true
    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + root.name

    background: Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 0
        color: root.isHovered && !moreButton.hovered ? Style.velAccountMenuHover : "transparent"
    }

    // A plain child rather than the content item: the actions button and its menu need ids,
    // which the deferred content item does not allow.
    RowLayout {
        id: line
        x: root.leftPadding
        y: root.topPadding
        width: root.availableWidth
        height: root.availableHeight
        spacing: Style.velSmallMargin

        Image {
            Layout.preferredWidth: Math.min(Style.accountAvatarSize, root.availableHeight)
            Layout.preferredHeight: Layout.preferredWidth
            source: root.avatar !== "" ? root.avatar : Style.velAvatar
            sourceSize.width: width
            sourceSize.height: height
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: root.name
                elide: Text.ElideRight
                color: Style.velTrayFontColor
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                Layout.bottomMargin: 5
                text: root.server
                elide: Text.ElideRight
                font.pixelSize: Style.velFontHintPixelSize
                color: Style.velTrayFontColor
            }
            RowLayout {
                visible: root.isConnected && root.serverHasUserStatus
                         && (root.statusEmoji !== "" || root.statusMessage !== "")
                EnforcedPlainTextLabel {
                    visible: root.statusEmoji !== ""
                    text: root.statusEmoji
                    color: root.statusItemColor
                }
                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    leftPadding: Style.accountLabelsSpacing
                    visible: root.statusMessage !== ""
                    text: root.statusMessage
                    elide: Text.ElideRight
                    font.pixelSize: Style.velFontHintPixelSize
                    color: root.statusItemColor
                }
            }
        }

        Item {
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true
            Image {
                anchors.centerIn: parent
                visible: !root.syncStatusOk
                width: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                height: width
                source: root.syncStatusIcon
                sourceSize.width: width
                sourceSize.height: height
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Account sync status requires attention")
            }
        }

        IconButton {
            id: moreButton
            objectName: "accountActionsButton"
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.preferredHeight: Style.headerButtonIconSize
            Layout.rightMargin: Style.velMediumMargin
            iconSource: moreButton.hovered ? Style.velMoreHover : Style.velMore
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            onClicked: actions.visible ? actions.close() : actions.open()

            Menu {
                id: actions
                width: Style.velAccountMenuWidth
                padding: 0
                closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

                background: Rectangle {
                    color: Style.velBackgroundColor
                    border.color: Style.velBorderColor
                    radius: Style.velCornerRadius
                }

                AccountMenuItem {
                    objectName: "logInOrOutEntry"
                    text: root.isConnected ? qsTr("Log out") : qsTr("Log in")
                    icon.source: Style.velLogout
                    enabled: root.canLogout
                    onClicked: {
                        if (root.isConnected) {
                            UserModel.logout(root.index);
                        } else {
                            UserModel.login(root.index);
                        }
                        actions.close();
                        root.requestCloseAccountMenu();
                    }
                }
                AccountMenuItem {
                    objectName: "removeAccountEntry"
                    text: qsTr("Remove account")
                    icon.source: Style.velDelete
                    onClicked: {
                        UserModel.removeAccount(root.index);
                        actions.close();
                        root.requestCloseAccountMenu();
                    }
                }
            }
        }
    }
}
