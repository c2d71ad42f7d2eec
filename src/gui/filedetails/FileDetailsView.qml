import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// The file-details page in a stack, so that its sub-pages can be pushed over it.
StackView {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue
    readonly property FileDetails fileDetails: fileDetailsPage.fileDetails

    signal closeButtonClicked

    background: Rectangle {
        color: root.palette.window
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage

        width: root.width
        height: root.height
        accountState: root.accountState
        localPath: root.localPath
        showCloseButton: root.showCloseButton
        backgroundsVisible: root.backgroundsVisible
        accentColor: root.accentColor
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
