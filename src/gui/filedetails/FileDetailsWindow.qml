import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient

// The stand-alone window of a file's details, as the tray opens it.
ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetails.name).arg(Systray.windowTitle)

    FileDetailsView {
        id: fileDetailsView

        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
        // Escape closes the window, unless something inside took it first (an open menu, the
        // list of share suggestions).
        focus: true
        Keys.onEscapePressed: root.close()
    }
}
