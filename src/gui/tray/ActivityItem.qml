import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// One row of the activity stream: its content, its tool tip and the chat-reply field.
ItemDelegate {
    id: root

    required property var model
    required property int index
    property ActivityListModel activityModel
    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room"
                                           || model.objectType === "call"
    readonly property bool isTolviReplyPossible: model.conversationToken !== ""
    property bool isTolviReplyOptionVisible: model.messageSent !== ""

    property bool contentChildHovered: false
    readonly property bool toolTipWanted: root.hovered && !root.contentChildHovered && model.displayLocation !== ""
    readonly property string toolTipText: qsTr("In %1").arg(model.displayLocation)

    padding: Style.standardSpacing
    leftPadding: Style.velActivityItemDistanceToFrame
    rightPadding: Style.velActivityItemDistanceToFrame

    Accessible.role: Accessible.ListItem
    Accessible.name: model.path !== "" && model.displayPath !== "" ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                   : model.message
    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        color: root.hovered && !root.pressed ? Style.velHover : Style.velWhite
        radius: Style.mediumRoundedButtonRadius
    }

    // The tool tip: the platform's own look, or on Windows a popup drawn in the window.
    ToolTip.visible: Qt.platform.os !== "windows" && root.toolTipWanted
    ToolTip.text: root.toolTipText

    // Made when first wanted, so that the many rows of a list carry no popup each.
    Loader {
        id: drawnToolTipLoader

        active: false
        sourceComponent: ToolTip {
            id: drawnToolTip

            background: Rectangle {
                color: Style.velBackgroundColor
                border.width: 1
                border.color: Style.velBorderColor
                radius: 4
            }
            contentItem: EnforcedPlainTextLabel {
                text: drawnToolTip.text
                color: Style.velTrayFontColor
                font.family: Style.velOpenSansRegular
            }
        }
        onLoaded: {
            item.parent = root;
            item.visible = Qt.binding(() => root.toolTipWanted);
            item.text = Qt.binding(() => root.toolTipText);
        }
    }

    onToolTipWantedChanged: {
        if (root.toolTipWanted && Qt.platform.os === "windows") {
            drawnToolTipLoader.active = true;
        }
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight

            adaptiveTextColor: root.activeFocus ? root.palette.highlightedText : root.palette.text
            activityModel: root.activityModel
            showDismissButton: root.model.isDismissable
            // A copy of the roles: the row's model object goes away before its item does.
            activityData: ({
                type: root.model.type, subject: root.model.subject, message: root.model.message,
                dateTime: root.model.dateTime, icon: root.model.icon, thumbnail: root.model.thumbnail,
                showFileDetails: root.model.showFileDetails, serverHasIntegration: root.model.serverHasIntegration,
                openablePath: root.model.openablePath, displayActions: root.model.displayActions,
                objectType: root.model.objectType, linksForActionButtons: root.model.linksForActionButtons,
                linksContextMenu: root.model.linksContextMenu, messageSent: root.model.messageSent,
                activityIndex: root.model.activityIndex
            })
            activity: root.model.activity
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            replyFieldShown: root.isTolviReplyOptionVisible

            onChildHoveredChanged: root.contentChildHovered = childHovered
            onDismissButtonClicked: root.activityModel.slotTriggerDismiss(root.model.activityIndex)
            onShowReplyField: root.isTolviReplyOptionVisible = true
        }

        Loader {
            Layout.preferredWidth: Style.tolviReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.tolviReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin

            active: root.isChatActivity && root.isTolviReplyPossible && root.model.messageSent === ""
            visible: root.isTolviReplyOptionVisible

            sourceComponent: TolviReplyTextField {
                onSendReply: reply => {
                    UserModel.currentUser.sendReplyMessage(root.model.activityIndex, root.model.conversationToken,
                                                           reply, root.model.messageId);
                    root.isTolviReplyOptionVisible = false;
                }
            }
        }
    }
}
