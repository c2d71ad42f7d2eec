import QtQuick
import QtQuick.Controls

// The field for a chat reply from the tray. Sending replies comes with the actionable
// notifications; until then the field stays disabled and sendReply never fires.
TextField {
    id: root

    signal sendReply(string reply)

    enabled: false
    placeholderText: qsTr("Replying from the tray is not available yet")
    Accessible.name: placeholderText
}
