import QtQuick
import QtQuick.Controls
import Style
import com.kelbrook.solvanekesh.desktopclient

// One of the server's predefined statuses: its emoji, its text and when it clears.
AbstractButton {
    id: root

    property int emojiWidth: -1
    property int internalSpacing: Style.standardSpacing
    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""

    hoverEnabled: true
    topPadding: Style.standardSpacing
    bottomPadding: Style.standardSpacing
    leftPadding: Style.standardSpacing / 2
    rightPadding: Style.standardSpacing / 2

    background: Rectangle {
        color: root.hovered || root.checked ? root.palette.highlight : root.palette.base

        FocusRing {
            shown: root.visualFocus
            ringColor: root.palette.text
        }
    }

    contentItem: Row {
        spacing: root.internalSpacing

        EnforcedPlainTextLabel {
            anchors.verticalCenter: parent.verticalCenter
            width: root.emojiWidth > 0 ? root.emojiWidth : implicitWidth
            text: root.emoji
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: root.statusText
                font.bold: true
            }

            EnforcedPlainTextLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: "-"
            }

            EnforcedPlainTextLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: root.clearAtText
            }
        }
    }
}
