pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.kelbrook.solvanekesh.desktopclient

// The status message being edited: emoji, text, a predefined status and when it clears.
// Nothing is sent before Apply or Clear; the page closes once the server confirmed.
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel
    readonly property string userStatusEmoji: root.userStatusSelectorModel ? root.userStatusSelectorModel.userStatusEmoji : ""
    readonly property string errorMessage: root.userStatusSelectorModel ? root.userStatusSelectorModel.errorMessage : ""

    signal finished

    spacing: Style.smallSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        text: qsTr("Status message")
        Accessible.role: Accessible.Heading
    }

    RowLayout {
        id: statusFieldLayout
        Layout.fillWidth: true
        spacing: 0

        AbstractButton {
            id: fieldButton

            readonly property bool showBorder: fieldButton.hovered || fieldButton.checked || emojiDialog.visible

            Layout.preferredWidth: userStatusMessageTextField.height
            Layout.preferredHeight: userStatusMessageTextField.height
            z: fieldButton.showBorder ? 2 : 0
            hoverEnabled: true
            padding: 0
            text: root.userStatusEmoji
            Accessible.name: qsTr("Choose an emoji")
            onClicked: emojiDialog.open()

            contentItem: EnforcedPlainTextLabel {
                text: root.userStatusEmoji === "" ? "😀" : root.userStatusEmoji
                opacity: root.userStatusEmoji === "" ? 0.7 : 1
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: fieldButton.palette.button
                radius: Style.slightlyRoundedButtonRadius
                border.width: Style.normalBorderWidth
                border.color: fieldButton.showBorder ? Style.crBlue : fieldButton.palette.dark

                FocusRing {
                    shown: fieldButton.visualFocus
                    ringColor: fieldButton.palette.buttonText
                    radius: parent.radius
                }
            }
        }

        TextField {
            id: userStatusMessageTextField
            Layout.fillWidth: true
            placeholderText: qsTr("What is your status?")
            text: root.userStatusSelectorModel ? root.userStatusSelectorModel.userStatusMessage : ""
            selectByMouse: true

            FocusRing {
                shown: userStatusMessageTextField.activeFocus
                ringColor: userStatusMessageTextField.palette.text
            }

            onEditingFinished: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.userStatusMessage = userStatusMessageTextField.text;
                }
            }
        }
    }

    Popup {
        id: emojiDialog
        anchors.centerIn: Overlay.overlay
        padding: 0
        margins: 0
        clip: true

        background: Rectangle {
            color: emojiDialog.palette.base
            border.width: Style.normalBorderWidth
            border.color: emojiDialog.palette.dark
            radius: Style.slightlyRoundedButtonRadius
        }

        EmojiPicker {
            id: emojiPicker
            onChosen: emoji => {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.userStatusEmoji = emoji;
                }
                emojiDialog.close();
            }
        }
    }

    ScrollView {
        id: predefinedStatusesScrollView
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            id: predefinedStatusesList
            spacing: 0
            model: root.userStatusSelectorModel ? root.userStatusSelectorModel.predefinedStatuses : []

            delegate: PredefinedStatusButton {
                id: predefinedStatusButton

                required property var modelData

                width: predefinedStatusesList.width
                leftPadding: 0
                emojiWidth: fieldButton.width
                internalSpacing: statusFieldLayout.spacing + userStatusMessageTextField.leftPadding
                emoji: predefinedStatusButton.modelData.icon
                statusText: predefinedStatusButton.modelData.message
                clearAtText: root.userStatusSelectorModel
                             ? root.userStatusSelectorModel.clearAtReadable(predefinedStatusButton.modelData) : ""
                Accessible.name: predefinedStatusButton.statusText
                onClicked: {
                    if (root.userStatusSelectorModel) {
                        root.userStatusSelectorModel.setPredefinedStatus(predefinedStatusButton.modelData);
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Clear status message after")
            wrapMode: Text.Wrap
        }

        ComboBox {
            id: clearComboBox
            Layout.minimumWidth: clearComboBox.implicitWidth
            model: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearStageTypes : []
            textRole: "display"
            valueRole: "clearStageType"
            displayText: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearAtDisplayString : ""
            onActivated: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.setClearAt(clearComboBox.currentValue);
                }
            }

            indicator: Image {
                x: clearComboBox.width - width - clearComboBox.rightPadding
                y: (clearComboBox.height - height) / 2
                width: 14
                height: 14
                sourceSize.width: 14
                sourceSize.height: 14
                source: "image://svgimage-custom-color/caret-down.svg/" + Style.velTrayFontColor
            }

            FocusRing {
                shown: clearComboBox.visualFocus
                ringColor: clearComboBox.palette.buttonText
            }
        }
    }

    ErrorBox {
        Layout.fillWidth: true
        visible: root.errorMessage !== ""
        text: "Error: " + root.errorMessage
    }

    RowLayout {
        Layout.fillWidth: true

        Button {
            id: cancelButton
            text: qsTr("Cancel")
            onClicked: root.finished()

            FocusRing {
                shown: cancelButton.visualFocus
                ringColor: cancelButton.palette.buttonText
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Button {
            id: clearButton
            text: qsTr("Clear")
            onClicked: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.clearUserStatus();
                }
            }

            FocusRing {
                shown: clearButton.visualFocus
                ringColor: clearButton.palette.buttonText
            }
        }

        Button {
            // Taking the focus first ends the message field's editing, so a typed text is in
            // the model before it is sent.
            id: applyButton
            text: qsTr("Apply")
            focusPolicy: Qt.StrongFocus
            onClicked: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.setUserStatus();
                }
            }

            FocusRing {
                shown: applyButton.visualFocus
                ringColor: applyButton.palette.buttonText
            }
        }
    }
}
