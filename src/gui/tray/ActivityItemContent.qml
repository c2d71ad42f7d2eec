pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The content of one activity row: picture, texts, the file-details and dismiss buttons and the
// action buttons. Texts from the server are shown as plain text, never as markup.
RowLayout {
    id: root

    required property color adaptiveTextColor
    // The roles of the row that the content reads, as a plain object.
    property var activityData: ({})
    property var activity: ({})
    property ActivityListModel activityModel
    property bool showDismissButton: false
    property bool isFileActivityList: false
    property bool replyFieldShown: false
    property int iconSize: Style.trayListItemIconSize
    readonly property bool childHovered: !!fileDetailsButton?.hovered || !!dismissActionButton?.hovered

    readonly property bool hasThumbnail: root.activityData.thumbnail !== undefined
    readonly property string titleText: root.activityData.type === "Activity" || root.activityData.type === "Notification"
                                        ? root.activityData.subject : root.activityData.message
    readonly property string infoText: root.activityData.type === "Sync" || root.activityData.type === "File"
                                       ? root.activityData.subject
                                       : root.activityData.type === "Notification" ? root.activityData.message : ""

    // Icons of the recolouring image providers take the colour after a last "/"; an icon that
    // names its colour already, or a file URL, is taken as it is.
    function coloredIconSource(icon: string, color: color): string {
        if (!icon.startsWith("image://") || /\/#[0-9A-Fa-f]{6,8}$/.test(icon)) {
            return icon;
        }
        return icon.endsWith("/") ? icon + color : icon + "/" + color;
    }

    signal dismissButtonClicked()
    signal showReplyField()

    spacing: Style.standardSpacing

    Item {
        id: picture

        Layout.preferredWidth: Style.velIconSize
        Layout.preferredHeight: Style.velIconSize
        Layout.alignment: Qt.AlignTop

        // A file-type icon counts smaller for placing the badge.
        readonly property real paintedWidth: root.hasThumbnail
                                             ? (thumbnail?.paintedWidth ?? 0) * (root.activityData.thumbnail.isMimeTypeIcon ? 0.8 : 1)
                                             : width
        readonly property real paintedHeight: root.hasThumbnail
                                              ? (thumbnail?.paintedHeight ?? 0) * (root.activityData.thumbnail.isMimeTypeIcon ? 0.55 : 1)
                                              : height

        Image {
            id: thumbnail

            anchors.fill: parent
            visible: false
            source: root.hasThumbnail ? root.activityData.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            cache: true
        }

        QtObject {
            id: thumbnailMask

            readonly property real radius: root.hasThumbnail && root.activityData.thumbnail.isUserAvatar
                                           ? picture.width / 2 : 3
        }

        // The thumbnail cut to the mask: a circle for avatars, rounded corners otherwise.
        Canvas {
            id: maskedThumbnail

            objectName: "thumbnail"
            anchors.fill: parent
            visible: root.hasThumbnail

            readonly property string imageSource: thumbnail.status === Image.Ready ? String(thumbnail.source) : ""

            onImageSourceChanged: {
                if (imageSource !== "") {
                    loadImage(imageSource);
                }
                requestPaint();
            }
            onImageLoaded: requestPaint()
            onPaint: {
                const context = getContext("2d");
                context.reset();
                if (imageSource === "" || !isImageLoaded(imageSource)) {
                    return;
                }
                const drawnWidth = thumbnail.paintedWidth;
                const drawnHeight = thumbnail.paintedHeight;
                const left = (width - drawnWidth) / 2;
                const top = (height - drawnHeight) / 2;
                context.beginPath();
                context.roundedRect(left, top, drawnWidth, drawnHeight, thumbnailMask.radius, thumbnailMask.radius);
                context.clip();
                context.drawImage(imageSource, left, top, drawnWidth, drawnHeight);
            }
        }

        Image {
            id: activityIcon

            objectName: "activityIcon"
            width: root.hasThumbnail ? parent.width * 0.6 : parent.width
            height: width
            x: root.hasThumbnail ? picture.paintedWidth - width / 2 : (parent.width - width) / 2
            y: root.hasThumbnail ? picture.paintedHeight - height / 2 : (parent.height - height) / 2
            source: root.coloredIconSource(root.activityData.icon, root.palette.text)
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
            fillMode: Image.PreserveAspectFit
        }
    }

    // As wide as the row leaves, with no width of its own from the row's: a preferred width
    // taken from the row's width kept the row from ever laying out again, so that it stayed as
    // tall as its first, unwrapped lines and a long title lay on top of the text below it.
    Column {
        id: textColumn

        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: Style.smallSpacing

        RowLayout {
            width: textColumn.width
            spacing: Style.smallSpacing

            // Often a path (a conflict copy's, with its long tag): wrapped anywhere rather than
            // elided, for the reason the info text gives below, and whole in a tool tip.
            EnforcedPlainTextLabel {
                id: titleLabel

                objectName: "title"
                Layout.fillWidth: true
                text: root.titleText
                visible: text !== ""
                color: root.adaptiveTextColor
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 6
                ToolTip.text: root.titleText
                ToolTip.visible: titleHover.hovered && ToolTip.text !== ""

                HoverHandler {
                    id: titleHover
                }
            }

            EnforcedPlainTextLabel {
                text: root.activityData.dateTime
                visible: text !== ""
                color: root.adaptiveTextColor
                font.family: Style.velOpenSansRegular
                font.pixelSize: Style.velFontHintPixelSize
            }

            Button {
                id: fileDetailsButton

                objectName: "fileDetailsButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                visible: root.activityData.showFileDetails && !root.isFileActivityList
                flat: true
                display: AbstractButton.IconOnly
                icon.source: hovered ? Style.velMoreHover : Style.velMore
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Open file details")
                Accessible.name: qsTr("Open file details")
                // Made when first opened: a list holds many rows and few opened menus.
                property AutoSizingMenu detailsMenu: null

                onClicked: {
                    if (!detailsMenu) {
                        detailsMenu = fileDetailsMenuComponent.createObject(fileDetailsButton);
                    }
                    detailsMenu.visible ? detailsMenu.close() : detailsMenu.popup();
                }

                Component {
                    id: fileDetailsMenuComponent

                    AutoSizingMenu {
                        objectName: "fileDetailsMenu"
                        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                        background: Rectangle {
                            color: Style.velBackgroundColor
                            border.color: Style.velBorderColor
                            radius: Style.velCornerRadius
                        }

                        FileDetailsMenuItem {
                            text: qsTr("File details")
                            onTriggered: Systray.presentShareViewInTray(root.activityData.openablePath)
                        }

                        FileDetailsMenuItem {
                            text: qsTr("File actions")
                            visible: root.activityData.serverHasIntegration
                            height: visible ? implicitHeight : 0
                            onTriggered: Systray.presentFileActionsViewInSystray(root.activityData.openablePath)
                        }
                    }
                }
            }

            Button {
                id: dismissActionButton

                objectName: "dismissButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                visible: root.showDismissButton
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                Accessible.name: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        RowLayout {
            width: textColumn.width
            spacing: Style.smallSpacing
            visible: !!infoLabel?.visible || !!sentReplyLabel?.visible || !!actionButtons?.visible

            EnforcedPlainTextLabel {
                id: infoLabel

                objectName: "info"
                Layout.fillWidth: true
                // Wrapped, not elided: an eliding text keeps the one line the row first gave it,
                // and a long message (a conflict's) read "Conflict: Server version downloaded, loca…".
                text: root.infoText
                visible: text !== ""
                color: root.adaptiveTextColor
                wrapMode: Text.Wrap
                maximumLineCount: 10
                font.family: Style.velOpenSansRegular
                font.pixelSize: Style.velFontHintPixelSize
            }

            EnforcedPlainTextLabel {
                id: sentReplyLabel

                objectName: "sentReply"
                Layout.maximumWidth: textColumn.width / 2
                text: root.activityData.messageSent
                visible: text !== ""
                color: Style.velTrayFontColor
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }

            // A positioner, not a layout: the buttons are made anew whenever a role of the row
            // changes (its age every 30 s, its icon on a switch of the mode), and a layout here
            // kept the places and sizes it gave the first buttons, so that new ones lay on top
            // of one another, the last ("Decline") hiding the first ("Accept").
            Row {
                id: actionButtons

                // No room once the reply field has taken the place of its only button.
                Layout.preferredHeight: implicitHeight > 0 ? Style.standardPrimaryButtonHeight : 0
                Layout.leftMargin: infoLabel.visible ? 0 : Style.trayListItemIconSize + Style.trayHorizontalMargin
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                visible: !root.isFileActivityList && root.activityData.linksForActionButtons.length > 0
                spacing: Style.smallSpacing

                ActivityItemActions {
                    displayActions: root.activityData.displayActions
                    objectType: root.activityData.objectType
                    linksForActionButtons: root.activityData.linksForActionButtons
                    linksContextMenu: root.activityData.linksContextMenu
                    maxActionButtons: root.activityModel ? root.activityModel.maxActionButtons : 0
                    tolviReplyButtonVisible: root.activityData.messageSent === "" && !root.replyFieldShown

                    onTriggerAction: actionIndex => root.activityModel.slotTriggerAction(root.activityData.activityIndex,
                                                                                         actionIndex)
                    onShowReplyField: root.showReplyField()
                }
            }
        }
    }
}
