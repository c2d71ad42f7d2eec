pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.kelbrook.solvanekesh.desktopclient

// The user-status page of one account (its row in the account list): the online states, or
// the status message with "statusMessage" as mode. It asks to be closed through finished.
Page {
    id: page

    readonly property string setStatusMode: "setStatus"
    readonly property string statusMessageMode: "statusMessage"
    property int userIndex: -1
    property string mode: page.setStatusMode
    property UserStatusSelectorModel model: UserStatusSelectorModel {
        userIndex: page.userIndex
        onFinished: page.finished()
    }

    signal finished

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: page.palette.base
        radius: Style.trayWindowRadius
    }

    contentItem: StackLayout {
        currentIndex: page.mode === page.statusMessageMode ? 1 : 0

        UserStatusSetStatusView {
            userStatusSelectorModel: page.model
            onFinished: page.finished()
            onShowStatusMessageRequested: page.mode = page.statusMessageMode
        }

        UserStatusMessageView {
            userStatusSelectorModel: page.model
            onFinished: page.finished()
        }
    }
}
