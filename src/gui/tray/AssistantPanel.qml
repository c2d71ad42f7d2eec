import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// The current account's assistant chat: the conversation as message bubbles with the progress
// and error texts under it, and the question row along the bottom edge.
Item {
    id: root

    readonly property User user: UserModel.currentUser
    readonly property bool assistantEnabled: root.user !== null && root.user.isAssistantEnabled

    function focusQuestion() {
        questionField.forceActiveFocus();
    }

    function submitQuestion() {
        const question = questionField.text.trim();
        if (question === "" || root.user === null) {
            return;
        }
        root.user.submitAssistantQuestion(question);
        questionField.clear();
    }

    ColumnLayout {
        objectName: "assistantConversation"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: inputRow ? inputRow.top : undefined
        anchors.margins: Style.trayHorizontalMargin
        visible: root.assistantEnabled
        spacing: Style.standardSpacing

        ListView {
            id: messageList
            objectName: "assistantMessageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: messageList.count > 0
            clip: true
            spacing: Style.standardSpacing
            model: root.user ? root.user.assistantMessages : []
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            onCountChanged: messageList.positionViewAtEnd()

            delegate: Item {
                id: messageRow

                required property var modelData
                readonly property bool isAnswer: messageRow.modelData.role === "assistant"

                width: ListView.view.width
                height: bubble.height

                Rectangle {
                    id: bubble
                    objectName: "assistantBubble"
                    x: messageRow.isAnswer ? 0 : messageRow.width - bubble.width
                    width: Math.min(messageRow.width * 0.8, bubbleText.implicitWidth + 2 * Style.smallSpacing)
                    height: bubbleText.height + 2 * Style.smallSpacing
                    radius: Style.smallSpacing
                    color: messageRow.isAnswer ? messageRow.palette.alternateBase : messageRow.palette.highlight

                    TextEdit {
                        id: bubbleText
                        objectName: "assistantBubbleText"
                        x: Style.smallSpacing
                        y: Style.smallSpacing
                        width: bubble.width - 2 * Style.smallSpacing
                        text: messageRow.modelData.text
                        textFormat: TextEdit.MarkdownText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        color: messageRow.isAnswer ? messageRow.palette.windowText : messageRow.palette.highlightedText
                    }
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "assistantResponse"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.user ? root.user.assistantResponse : ""
            wrapMode: Text.Wrap
            color: root.palette.windowText
        }

        EnforcedPlainTextLabel {
            objectName: "assistantError"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.user ? root.user.assistantError : ""
            wrapMode: Text.Wrap
            color: root.palette.highlight
        }

        // Keeps the texts at the top while there are no messages.
        Item {
            Layout.fillHeight: !messageList.visible
        }
    }

    RowLayout {
        id: inputRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Style.trayHorizontalMargin
        spacing: Style.smallSpacing

        TextField {
            id: questionField
            objectName: "assistantQuestionField"
            Layout.fillWidth: true
            // The style's size without its placeholder, which is gone before the field while the
            // window is torn down.
            implicitWidth: implicitBackgroundWidth + leftInset + rightInset
            implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                     contentHeight + topPadding + bottomPadding)
            placeholderText: qsTr("Ask Assistant…")
            enabled: root.user !== null && root.user.isConnected && !root.user.assistantRequestInProgress
            onAccepted: root.submitQuestion()
            // back from an answer, the next question can be typed at once
            onEnabledChanged: {
                if (questionField.enabled && root.visible) {
                    questionField.forceActiveFocus();
                }
            }
        }

        Button {
            objectName: "assistantSendButton"
            Layout.preferredWidth: questionField.height
            Layout.preferredHeight: questionField.height
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/send.svg/" + root.palette.windowText
            icon.width: Math.round(questionField.height / 2)
            icon.height: Math.round(questionField.height / 2)
            enabled: questionField.enabled && questionField.text.trim() !== ""
            Accessible.name: qsTr("Send assistant question")
            onClicked: root.submitQuestion()
        }

        Button {
            objectName: "assistantResetButton"
            Layout.preferredWidth: questionField.height
            Layout.preferredHeight: questionField.height
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/add.svg/" + root.palette.windowText
            icon.width: Math.round(questionField.height / 2)
            icon.height: Math.round(questionField.height / 2)
            Accessible.name: qsTr("Start a new assistant chat")
            onClicked: resetDialog.open()
        }
    }

    Dialog {
        id: resetDialog
        objectName: "assistantResetDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // a fixed width: the wrapped text takes its height from it
        width: Math.round(root.width * 0.8)
        modal: true
        padding: 6
        title: qsTr("Start new conversation?")

        // The title sits on the frame: the style's title bar would cover its rounded corners.
        header: EnforcedPlainTextLabel {
            text: resetDialog.title
            font.bold: true
            elide: Text.ElideRight
            padding: 6
        }

        contentItem: EnforcedPlainTextLabel {
            text: qsTr("This will clear the existing conversation.")
            wrapMode: Text.Wrap
        }

        footer: RowLayout {
            objectName: "assistantResetButtons"
            layoutDirection: Qt.RightToLeft
            spacing: Style.smallSpacing

            Button {
                objectName: "assistantResetAccept"
                Layout.margins: 6
                text: qsTr("New conversation")
                onClicked: resetDialog.accept()
            }
            Button {
                objectName: "assistantResetCancel"
                Layout.margins: 6
                text: qsTr("Cancel")
                onClicked: resetDialog.reject()
            }
            Item {
                Layout.fillWidth: true
            }
        }

        background: ShadowedFrame {
            color: root.palette.base
            border.width: 1
            border.color: "#808080"
            radius: 10
            shadowOffset: 4
            shadowRadius: 10
            shadowSamples: 16
            shadowColor: "#80000000"
        }

        onAccepted: {
            if (root.user !== null) {
                root.user.clearAssistantResponse();
            }
            questionField.clear();
            root.focusQuestion();
        }
        onDiscarded: resetDialog.close()
    }
}
