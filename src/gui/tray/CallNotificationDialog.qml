import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import QtMultimedia

import com.kelbrook.solvanekesh.desktopclient
import Style

// The ringing window of an incoming call: the caller, the call's subject, a button per web
// action (answering in the browser) and "Decline". It closes itself once the checker reports
// the call joined, abandoned or ringing for too long.
ApplicationWindow {
    id: root

    readonly property int windowSpacing: 10

    // Set by Systray when it creates the window.
    property AccountState accountState: null
    property var tolviNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"

    readonly property string userAvatar: root.tolviNotificationData && root.tolviNotificationData.userAvatar
                                         ? root.tolviNotificationData.userAvatar : ""
    readonly property bool usingUserAvatar: root.userAvatar !== ""
    // The caller's picture comes from the account's server, asked with the account's credentials.
    readonly property string avatarSource: root.usingUserAvatar ? "image://tray-image-provider/" + root.userAvatar : ""
    readonly property string chatIcon: "image://svgimage-custom-color/wizard-tolvi.svg/"
                                       + (Style.darkMode ? root.palette.windowText : Style.crBlue)

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: 240
    height: windowBackground.height
    title: qsTr("Incoming call")

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        token: root.tolviNotificationData && root.tolviNotificationData.conversationToken
               ? root.tolviNotificationData.conversationToken : ""
        accountState: root.accountState

        onStopNotifying: root.closeNotification()
    }

    // Without a sound device the effect only reports an error; the window works on.
    SoundEffect {
        id: ringSound
        source: root.ringtonePath
        loops: 9
    }

    Rectangle {
        id: windowBackground
        width: parent.width
        height: content.implicitHeight + 2 * root.windowSpacing
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
        color: Style.colorWithoutTransparency(root.palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: root.palette.dark
        clip: true

        // The caller's picture, blurred and darkened, behind the content, cut to the rounded
        // shape of the window.
        Item {
            anchors.fill: parent
            visible: root.usingUserAvatar

            RoundedImage {
                objectName: "callBackgroundAvatar"
                anchors.fill: parent
                source: root.avatarSource
                fillMode: Image.PreserveAspectCrop
                blurRadius: 50
                radius: windowBackground.radius
            }
            Rectangle {
                anchors.fill: parent
                radius: windowBackground.radius
                color: "black"
                opacity: 0.4
            }
        }

        ColumnLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                objectName: "callerAvatar"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Tolvi notification caller avatar")

                // The caller's own picture is round.
                RoundedImage {
                    objectName: "callerPicture"
                    anchors.fill: parent
                    source: root.usingUserAvatar ? root.avatarSource : root.chatIcon
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                    fillMode: Image.PreserveAspectCrop
                    radius: root.usingUserAvatar ? width / 2 : 0
                }
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: root.subject
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: root.usingUserAvatar ? "white" : root.palette.windowText
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Repeater {
                    model: root.links

                    delegate: VelButton {
                        id: answerButton
                        objectName: "answerButton"
                        required property var modelData

                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        visible: answerButton.modelData.verb === "WEB"
                        text: answerButton.modelData.label
                        icon.source: "image://svgimage-custom-color/wizard-tolvi.svg/" + answerButton.palette.brightText
                        Accessible.name: qsTr("Answer Tolvi call notification")

                        onClicked: {
                            Systray.openUrlInBrowser(answerButton.modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                VelButton {
                    objectName: "declineButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: qsTr("Decline")
                    icon.source: "image://svgimage-custom-color/delete.svg/white"
                    Accessible.name: qsTr("Decline Tolvi call notification")

                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
