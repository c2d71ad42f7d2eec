pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The options of one share: password, expiry date, note, permissions and hidden download, with
// the buttons to add another link, unshare and copy the link. Each control shows what the user
// asked for until the model confirms or refuses it.
Page {
    id: root

    property FileDetails fileDetails: FileDetails {}
    property var shareModelData: ({})
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: root.shareModelData?.share ?? null
    readonly property string iconUrl: root.shareModelData?.iconUrl ?? ""
    readonly property string avatarUrl: root.shareModelData?.avatarUrl ?? ""
    readonly property string text: root.shareModelData?.display ?? ""
    readonly property string link: root.shareModelData?.link ?? ""
    readonly property string note: root.shareModelData?.note ?? ""
    readonly property string password: root.shareModelData?.password ?? ""
    readonly property var expireDate: root.shareModelData?.expireDate ?? 0
    readonly property var maximumExpireDate: root.shareModelData?.enforcedMaximumExpireDate ?? 0
    readonly property string linkShareLabel: root.shareModelData?.linkShareLabel ?? ""
    readonly property bool resharingAllowed: root.shareModelData?.resharingAllowed ?? false
    readonly property bool editingAllowed: root.shareModelData?.editingAllowed ?? false
    readonly property bool hideDownload: root.shareModelData?.hideDownload ?? false
    readonly property bool noteEnabled: root.shareModelData?.noteEnabled ?? false
    readonly property bool expireDateEnabled: root.shareModelData?.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: root.shareModelData?.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: root.shareModelData?.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: root.shareModelData?.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: root.shareModelData?.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: root.shareModelData?.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: root.shareModelData?.currentPermissionMode ?? 0
    readonly property int shareType: root.shareModelData?.shareType ?? -1
    readonly property int sharedItemType: root.shareModelData?.sharedItemType ?? -1

    readonly property bool isInternalShare: root.shareType === ShareModel.ShareTypeUser
                                            || root.shareType === ShareModel.ShareTypeGroup
    readonly property bool isLinkShare: root.shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: root.shareType === ShareModel.ShareTypeEmail
    readonly property bool supportsPasswords: root.isLinkShare || root.isEmailShare
    readonly property bool isFolderItem: root.sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: root.sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || root.sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || root.sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder

    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForNoteEnabledChange: false

    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare
    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal toggleNoteToRecipient(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    function resetNoteField() {
        noteTextArea.text = root.note;
        root.waitingForNoteEnabledChange = false;
    }

    function resetNoteEnabledField() {
        noteCheckBox.checked = root.noteEnabled;
        root.waitingForNoteEnabledChange = false;
    }

    function resetPasswordField() {
        passwordTextField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        root.waitingForPasswordChange = false;
    }

    function resetPasswordEnabledField() {
        passwordProtectCheckBox.checked = root.passwordProtectEnabled;
        root.waitingForPasswordProtectEnabledChange = false;
    }

    function resetExpireDateField() {
        // The server may answer a requested date with the one it had: the text is built again.
        expireDateField.dateInMs = root.expireDate;
        expireDateField.text = expireDateField.dateString;
        root.waitingForExpireDateChange = false;
    }

    function resetExpireDateEnabledField() {
        expireDateCheckBox.checked = root.expireDateEnabled;
        root.waitingForExpireDateEnabledChange = false;
    }

    function resetMenu() {
        root.resetNoteField();
        root.resetNoteEnabledField();
        root.resetPasswordField();
        root.resetPasswordEnabledField();
        root.resetExpireDateField();
        root.resetExpireDateEnabledField();
    }

    function showPasswordSetError(errorMessage) {
        passwordErrorBox.text = errorMessage !== "" ? errorMessage
                                                    : qsTr("An error occurred setting the share password.");
    }

    // Midnight UTC of the day after today's local calendar date.
    function tomorrowMs() {
        const today = new Date();
        return Date.UTC(today.getFullYear(), today.getMonth(), today.getDate() + 1);
    }

    onNoteChanged: root.resetNoteField()
    onNoteEnabledChanged: root.resetNoteEnabledField()
    onPasswordChanged: root.resetPasswordField()
    onPasswordProtectEnabledChanged: root.resetPasswordEnabledField()
    onExpireDateChanged: root.resetExpireDateField()
    onExpireDateEnabledChanged: root.resetExpireDateEnabledField()
    // A re-sort can hand the page another row.
    onShareChanged: root.resetMenu()
    Component.onCompleted: root.resetMenu()

    objectName: "shareDetailsPage"
    font.pixelSize: Style.velFontPixelSize
    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: Style.velBackgroundColor
        visible: root.backgroundsVisible
    }

    ClipboardCopier {
        id: clipboardCopier
    }

    header: GridLayout {
        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing

        Image {
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.leftMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing
            source: root.fileDetails.iconUrl
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "detailsFileName"
            Layout.fillWidth: true
            Layout.topMargin: Style.standardSpacing
            text: root.fileDetails.name
            font.pixelSize: Style.velFontPixelSizeTitle
            font.weight: Style.velFontBoldWeight
            color: Style.velTrayFontColor
            elide: Text.ElideRight
        }

        IconButton {
            objectName: "closeShareDetailsButton"
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            Layout.rightMargin: Style.standardSpacing * 2
            iconSource: "image://svgimage-custom-color/clear.svg/" + Style.velTrayFontColor
            toolTipText: qsTr("Dismiss")
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            objectName: "detailsSizeAndAge"
            Layout.fillWidth: true
            text: `${root.fileDetails.sizeString}, ${root.fileDetails.lastChangedString}`
            font.pixelSize: Style.velFontHintPixelSize
            color: Style.velTrayFontColor
            elide: Text.ElideRight
        }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scrollView.availableWidth
            spacing: Style.smallSpacing

            VelCheckBox {
                id: passwordProtectCheckBox
                objectName: "passwordProtectCheckBox"
                Layout.fillWidth: true
                visible: root.supportsPasswords
                accentColor: root.accentColor
                text: qsTr("Password protection")
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            VelErrorBox {
                id: passwordErrorBox
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: text !== ""
            }

            CRInputTextField {
                id: passwordTextField
                objectName: "passwordTextField"
                Layout.fillWidth: true
                visible: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                selectByMouse: true
                onEditingFinished: {
                    if (text === root.password || text === root.passwordPlaceholder) {
                        return;
                    }
                    passwordErrorBox.text = "";
                    root.setPassword(text);
                    root.waitingForPasswordChange = true;
                }
            }

            VelCheckBox {
                id: expireDateCheckBox
                objectName: "expireDateCheckBox"
                Layout.fillWidth: true
                accentColor: root.accentColor
                text: qsTr("Set expiration date")
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            // The linter cannot follow the date field's aliases into its C++ backend.
            // qmllint disable
            CRInputDateField {
                id: expireDateField
                objectName: "expireDateField"
                Layout.fillWidth: true
                visible: root.expireDateEnabled
                maximumDateMs: root.maximumExpireDate
                minimumDateMs: root.tomorrowMs()
                enabled: root.expireDateEnabled && !root.waitingForExpireDateChange
                         && !root.waitingForExpireDateEnabledChange
                onUserAcceptedDate: {
                    root.setExpireDate(expireDateField.dateInMs);
                    root.waitingForExpireDateChange = true;
                }
            }
            // qmllint enable

            VelCheckBox {
                id: noteCheckBox
                objectName: "noteCheckBox"
                Layout.fillWidth: true
                accentColor: root.accentColor
                text: qsTr("Note to recipient")
                enabled: !root.waitingForNoteEnabledChange
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteEnabledChange = true;
                    }
                }
            }

            RowLayout {
                objectName: "noteRow"
                Layout.fillWidth: true
                visible: noteCheckBox.checked
                spacing: Style.standardSpacing

                Image {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: Style.velIconSize
                    Layout.preferredHeight: Style.velIconSize
                    source: "image://svgimage-custom-color/comment.svg/" + Style.velTrayFontColor
                    sourceSize.width: Style.velIconSize
                    sourceSize.height: Style.velIconSize
                }

                CRInputTextArea {
                    id: noteTextArea
                    objectName: "noteTextArea"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Style.velSearchFieldHeight
                    placeholderText: qsTr("Enter a note for the recipient")
                    enabled: noteCheckBox.checked && !root.waitingForNoteEnabledChange
                    onEditingFinished: {
                        if (text !== "" && text !== root.note) {
                            root.setNote(text);
                            root.waitingForNoteEnabledChange = true;
                        }
                    }
                }
            }

            VelCheckBox {
                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                accentColor: root.accentColor
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowEditing(checked)
            }

            ColumnLayout {
                objectName: "customPermissions"
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                spacing: Style.smallSpacing

                VelCheckBox {
                    Layout.fillWidth: true
                    accentColor: root.accentColor
                    text: qsTr("Custom Permissions")
                    checked: true
                    checkable: false
                }

                Repeater {
                    model: [
                        { mode: ShareModel.ModeViewOnly, text: qsTr("View only"), internal: true },
                        { mode: ShareModel.ModeUploadAndEditing, text: qsTr("Allow upload and editing"), internal: true },
                        { mode: ShareModel.ModeFileDropOnly, text: qsTr("File drop (upload only)"), internal: false }
                    ]

                    delegate: RadioButton {
                        id: modeButton

                        required property var modelData

                        objectName: "permissionMode" + modelData.mode
                        background: FocusRing {
                            shown: modeButton.visualFocus
                            radius: 3
                        }
                        Layout.fillWidth: true
                        Layout.leftMargin: Style.standardSpacing * 2
                        visible: modelData.internal || !root.isInternalShare
                        text: modelData.text
                        checked: root.currentPermissionMode === modelData.mode
                        enabled: !root.isSharePermissionChangeInProgress
                        onClicked: root.permissionModeChanged(modelData.mode)
                    }
                }
            }

            VelCheckBox {
                id: allowResharingCheckBox
                objectName: "allowResharingCheckBox"
                Layout.fillWidth: true
                visible: root.serverAllowsResharing
                accentColor: root.accentColor
                text: qsTr("Allow resharing")
                checked: root.resharingAllowed
                enabled: root.serverAllowsResharing && !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowResharing(checked)

                Connections {
                    target: root
                    function onResharingAllowedChanged() { allowResharingCheckBox.checked = root.resharingAllowed; }
                }
            }

            VelCheckBox {
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                accentColor: root.accentColor
                text: qsTr("Hide download")
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                onClicked: root.toggleHideDownload(checked)
            }
        }
    }

    footer: ColumnLayout {
        id: footer

        // The two buttons stand side by side while they fit.
        readonly property bool buttonsInRow: unshareButton.implicitWidth + copyLinkButton.implicitWidth + 8
                                             + 16 + 20 <= root.width

        spacing: Style.smallSpacing

        SecondaryPillButton {
            objectName: "addAnotherLinkButton"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 20
            visible: root.isLinkShare && root.canCreateLinkShares
            text: qsTr("Add another link")
            icon.source: "image://svgimage-custom-color/add.svg/" + Style.velTrayFontColor
            onClicked: root.createNewLinkShare()
        }

        GridLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 20
            Layout.bottomMargin: Style.standardSpacing
            columns: footer.buttonsInRow ? 3 : 1
            columnSpacing: 8
            rowSpacing: 8

            SecondaryPillButton {
                id: unshareButton
                objectName: "unshareButton"
                Layout.fillWidth: !footer.buttonsInRow
                text: qsTr("Unshare")
                onClicked: root.deleteShare()
            }

            Item {
                Layout.fillWidth: true
                visible: footer.buttonsInRow
            }

            PrimaryPillButton {
                id: copyLinkButton
                objectName: "copyShareLinkButton"

                property bool shownCopied: false

                Layout.fillWidth: !footer.buttonsInRow
                visible: root.isLinkShare
                text: shownCopied ? qsTr("Share link copied!") : qsTr("Copy share link")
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
        }
    }
}
