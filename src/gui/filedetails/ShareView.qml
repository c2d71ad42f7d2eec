import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// The sharing view of a file. Sharing is not built yet: the view says so and sends nothing.
Item {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property FileDetails fileDetails: FileDetails {
        localPath: root.localPath
    }
    property int horizontalPadding: 0
    property int iconSize: 32
    property StackView rootStackView: StackView {}
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue

    EnforcedPlainTextLabel {
        anchors.centerIn: parent
        width: parent.width - 2 * root.horizontalPadding
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Sharing is not available yet.")
    }
}
