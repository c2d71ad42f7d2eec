import QtQuick

import com.kelbrook.solvanekesh.desktopclient
import Style

// The "Files" button of the header. The account's group folders are not listed yet, so it
// always opens the local folder.
HeaderButton {
    id: root

    text: qsTr("Files")
    icon.source: Style.velFolderIcon
    Accessible.name: qsTr("Open local or team folders")
    onClicked: UserModel.openCurrentAccountLocalFolder()
}
