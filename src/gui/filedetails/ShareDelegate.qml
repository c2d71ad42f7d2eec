pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// One row of the sharing list: the recipient's avatar or the share kind's icon, its name, and the
// buttons that apply to the row: create a link, copy the link, or open the share's options.
GridLayout {
    id: root

    required property var model
    // The share object of the row, handed back with every action.
    readonly property var share: root.model?.share ?? null
    readonly property string shareId: root.model?.shareId ?? ""
    readonly property int shareType: root.model?.shareType ?? -1
    readonly property string display: root.model?.display ?? ""
    readonly property string iconUrl: root.model?.iconUrl ?? ""
    readonly property string avatarUrl: root.model?.avatarUrl ?? ""
    readonly property string link: root.model?.link ?? ""

    readonly property bool isPlaceholderLinkShare: root.shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare:
        root.shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isLinkShare: root.shareType === ShareModel.ShareTypeLink
    readonly property bool isInternalLinkShare: root.shareType === ShareModel.ShareTypeInternalLink

    property int iconSize: 32
    property FileDetails fileDetails: FileDetails {}
    property StackView rootStackView: StackView {}
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    signal deleteShare
    signal createNewLinkShare
    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)

    function openDetailsPage() {
        root.rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition);
    }

    columns: 3
    rows: 1
    columnSpacing: Style.standardSpacing / 2

    Item {
        objectName: "shareImage"
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        // The avatar, cut to a circle.
        Canvas {
            id: avatarCircle
            objectName: "avatarCircle"

            anchors.fill: parent
            visible: root.avatarUrl !== ""

            function loadAvatar() {
                if (root.avatarUrl !== "" && !avatarCircle.isImageLoaded(root.avatarUrl)) {
                    avatarCircle.loadImage(root.avatarUrl);
                }
                avatarCircle.requestPaint();
            }

            onPaint: {
                const context = avatarCircle.getContext("2d");
                context.reset();
                if (!avatarCircle.isImageLoaded(root.avatarUrl)) {
                    return;
                }
                context.beginPath();
                context.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI);
                context.closePath();
                context.clip();
                context.drawImage(root.avatarUrl, 0, 0, width, height);
            }
            onImageLoaded: avatarCircle.requestPaint()
            Component.onCompleted: avatarCircle.loadAvatar()

            Connections {
                target: root
                function onAvatarUrlChanged() { avatarCircle.loadAvatar(); }
            }
        }

        Rectangle {
            objectName: "iconCircle"
            anchors.fill: parent
            visible: root.avatarUrl === ""
            radius: width / 2
            color: root.accentColor

            Image {
                anchors.centerIn: parent
                width: root.iconSize / 2
                height: root.iconSize / 2
                source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
                sourceSize.width: root.iconSize / 2
                sourceSize.height: root.iconSize / 2
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    EnforcedPlainTextLabel {
        objectName: "shareDisplay"
        Layout.fillWidth: true
        text: root.display
        elide: Text.ElideRight
        color: Style.velTrayFontColor
    }

    RowLayout {
        spacing: 0

        IconButton {
            objectName: "createLinkButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare)
                     && root.canCreateLinkShares
            iconSource: "image://svgimage-custom-color/add.svg/" + Style.velTrayFontColor
            toolTipText: qsTr("Create a new share link")
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton
            objectName: "copyLinkButton"

            property bool shownCopied: false

            Layout.preferredHeight: Style.iconButtonWidth
            Layout.preferredWidth: shownCopied ? implicitWidth : Style.iconButtonWidth
            visible: root.isLinkShare || root.isInternalLinkShare
            flat: true
            display: shownCopied ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
            text: shownCopied ? qsTr("Copied!") : qsTr("Copy share link location")
            icon.source: shownCopied ? Style.velSyncSuccessIcon
                                     : "image://svgimage-custom-color/copy.svg/" + Style.velTrayFontColor
            icon.color: "transparent"
            ToolTip.visible: hovered && !shownCopied
            ToolTip.text: qsTr("Copy share link location")

            Behavior on Layout.preferredWidth {
                SmoothedAnimation {
                    duration: Style.shortAnimationDuration
                }
            }

            onClicked: {
                clipboardCopier.copyText(root.link);
                shownCopied = true;
                copiedTimer.restart();
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.shownCopied = false
            }
        }

        IconButton {
            objectName: "moreButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare
                     && !root.isInternalLinkShare
            iconSource: "image://svgimage-custom-color/more.svg/" + Style.velTrayFontColor
            toolTipText: qsTr("Share options")
            onClicked: root.openDetailsPage()
        }
    }

    ClipboardCopier {
        id: clipboardCopier
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage

            width: root.rootStackView.width
            height: root.rootStackView.height

            fileDetails: root.fileDetails
            shareModelData: root.model
            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition)

            onToggleAllowEditing: enable => root.toggleAllowEditing(enable)
            onToggleAllowResharing: enable => root.toggleAllowResharing(enable)
            onToggleHideDownload: enable => root.toggleHideDownload(enable)
            onTogglePasswordProtect: enable => root.togglePasswordProtect(enable)
            onToggleExpirationDate: enable => root.toggleExpirationDate(enable)
            onPermissionModeChanged: permissionMode => root.permissionModeChanged(permissionMode)
            onSetLinkShareLabel: label => root.setLinkShareLabel(label)
            onSetExpireDate: milliseconds => root.setExpireDate(milliseconds)
            onSetPassword: password => root.setPassword(password)
            onSetNote: note => root.setNote(note)

            onDeleteShare: {
                root.deleteShare();
                closeShareDetails();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                closeShareDetails();
            }

            Connections {
                target: root
                function onResetMenu() { shareDetailsPage.resetMenu(); }
                function onResetPasswordField() { shareDetailsPage.resetPasswordField(); }
                function onShowPasswordSetError(errorMessage) { shareDetailsPage.showPasswordSetError(errorMessage); }
            }
        }
    }
}
