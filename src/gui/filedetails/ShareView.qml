pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The sharing tab of a file: who shared it with the user, the search for new recipients, the
// item's shares, and the password dialog for new shares that need one.
ColumnLayout {
    id: root

    property var accountState: null
    property string localPath: ""
    property FileDetails fileDetails: FileDetails {
        localPath: root.localPath
    }
    property int horizontalPadding: 0
    property int iconSize: 32
    property StackView rootStackView: StackView {}
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue

    readonly property alias shareModel: shareModel
    readonly property bool sharingPossible: shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)
    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    objectName: "shareView"
    spacing: 0

    ShareModel {
        id: shareModel

        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        onServerError: function(code, message) {
            root.waitingForSharesToChange = false;
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
        }
        onPasswordSetError: function(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }
        onRequestPasswordForLinkShare: passwordDialog.open()
        onRequestPasswordForEmailSharee: function(sharee) {
            passwordDialog.sharee = sharee;
            passwordDialog.open();
        }
    }

    Dialog {
        id: passwordDialog
        objectName: "passwordDialog"

        // The recipient of an e-mail share; empty for a link share.
        property var sharee: null

        function discardDialog() {
            passwordDialog.sharee = null;
            root.waitingForSharesToChange = false;
            passwordDialog.close();
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: root.width * 0.8
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        onAboutToShow: dialogPasswordField.text = shareModel.generatePassword()
        onAccepted: {
            if (passwordDialog.sharee) {
                shareModel.createNewUserGroupShareWithPasswordFromQml(passwordDialog.sharee, dialogPasswordField.text);
                passwordDialog.sharee = null;
            } else {
                shareModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            dialogPasswordField.text = "";
        }
        onRejected: passwordDialog.discardDialog()
        onDiscarded: passwordDialog.discardDialog()

        CRInputTextField {
            id: dialogPasswordField
            objectName: "dialogPasswordField"
            width: parent.width
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }

    VelErrorBox {
        id: errorBox
        objectName: "shareErrorBox"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing
        visible: false
    }

    GridLayout {
        objectName: "shareOwnerHeader"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing
        visible: shareModel.displayShareOwner
        columns: 2
        rows: 2

        Image {
            Layout.rowSpan: 2
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: shareModel.displayShareOwner ? shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
        }

        EnforcedPlainTextLabel {
            objectName: "sharedWithYouBy"
            Layout.fillWidth: true
            text: qsTr("Shared with you by %1").arg(shareModel.shareOwnerDisplayName)
            font.bold: true
            color: Style.velTrayFontColor
            wrapMode: Text.Wrap
        }

        EnforcedPlainTextLabel {
            objectName: "sharedWithYouExpires"
            Layout.fillWidth: true
            visible: shareModel.sharedWithMeExpires
            text: qsTr("Expires in %1").arg(shareModel.sharedWithMeRemainingTimeString)
            color: Style.velTrayFontColor
            wrapMode: Text.Wrap
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        // The focus the tab's loader passes on when the tab view gives it the focus.
        focus: true

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing

        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !shareModel.isShareDisabledEncryptedFolder
                 && !shareeSearchField.isShareeFetchOngoing
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails.isFolder
        shareeBlocklist: shareModel.sharees

        onShareeSelected: function(sharee) {
            root.waitingForSharesToChange = true;
            shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Item {
        objectName: "shareList"

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.sharingPossible

        ScrollView {
            id: scrollView

            anchors.fill: parent
            enabled: !root.loading
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: shareListView
                objectName: "shareListView"

                clip: true
                model: SortedShareModel {
                    sourceModel: shareModel
                }

                delegate: ColumnLayout {
                    id: shareEntry

                    required property var model

                    width: shareListView.width
                    spacing: 0

                    ShareDelegate {
                        id: shareDelegate

                        Layout.fillWidth: true
                        model: shareEntry.model
                        iconSize: root.iconSize
                        fileDetails: root.fileDetails
                        rootStackView: root.rootStackView
                        backgroundsVisible: root.backgroundsVisible
                        accentColor: root.accentColor
                        canCreateLinkShares: root.publicLinkSharingPossible
                        serverAllowsResharing: root.serverAllowsResharing

                        onCreateNewLinkShare: {
                            root.waitingForSharesToChange = true;
                            shareModel.createNewLinkShare();
                        }
                        onDeleteShare: {
                            root.waitingForSharesToChange = true;
                            shareModel.deleteShareFromQml(share);
                        }
                        onToggleAllowEditing: enable => shareModel.toggleShareAllowEditingFromQml(share, enable)
                        onToggleAllowResharing: enable => shareModel.toggleShareAllowResharingFromQml(share, enable)
                        onToggleHideDownload: enable => shareModel.toggleHideDownloadFromQml(share, enable)
                        onTogglePasswordProtect: enable => shareModel.toggleSharePasswordProtectFromQml(share, enable)
                        onToggleExpirationDate: enable => shareModel.toggleShareExpirationDateFromQml(share, enable)
                        onPermissionModeChanged: permissionMode => shareModel.changePermissionModeFromQml(share, permissionMode)
                        onSetLinkShareLabel: label => shareModel.setLinkShareLabelFromQml(share, label)
                        onSetExpireDate: milliseconds => shareModel.setShareExpireDateFromQml(share, milliseconds)
                        onSetPassword: password => shareModel.setSharePasswordFromQml(share, password)
                        onSetNote: note => shareModel.setShareNoteFromQml(share, note)

                        Connections {
                            target: shareModel
                            function onPasswordSetError(shareId, code, message) {
                                if (shareId === shareDelegate.shareId) {
                                    shareDelegate.resetPasswordField();
                                    shareDelegate.showPasswordSetError(message);
                                }
                            }
                            function onServerError(code, message) {
                                shareDelegate.resetMenu();
                            }
                        }
                    }

                    Item {
                        Layout.preferredHeight: Style.smallSpacing
                    }
                }
            }
        }

        Rectangle {
            objectName: "shareListBusyOverlay"
            anchors.fill: parent
            visible: root.loading
            color: Style.velBackgroundColor
            opacity: 0.5

            CRBusyIndicator {
                anchors.centerIn: parent
                running: root.loading
            }
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledNotice"

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: !root.sharingPossible

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Style.velSearchFieldContent
            font.pixelSize: Style.velFontPixelSizeTitle
            text: qsTr("Sharing is disabled")
        }

        EnforcedPlainTextLabel {
            objectName: "cannotBeShared"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Style.velSearchFieldContent
            visible: !shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledOnServer"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Style.velSearchFieldContent
            visible: !shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
