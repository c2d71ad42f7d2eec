pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.kelbrook.solvanekesh.desktopclient

// The online states to choose from; a new state is sent at once, the state already chosen
// just closes the page.
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel

    signal finished
    signal showStatusMessageRequested

    function handleStatusClick(status) {
        if (!root.userStatusSelectorModel) {
            return;
        }
        if (root.userStatusSelectorModel.onlineStatus === status) {
            root.finished();
            return;
        }
        root.userStatusSelectorModel.onlineStatus = status;
    }

    // A state button, checked while the model is in its state (or in the one it also stands
    // for); a click hands its state over and leaves the checked look to the model.
    component StateButton: UserStatusSelectorButton {
        id: stateButton

        property int onlineState
        property int alsoCheckedFor: -1
        readonly property bool modelInState: root.userStatusSelectorModel !== null
                                             && (root.userStatusSelectorModel.onlineStatus === stateButton.onlineState
                                                 || root.userStatusSelectorModel.onlineStatus === stateButton.alsoCheckedFor)

        Layout.fillWidth: true
        checkable: true
        checked: stateButton.modelInState
        icon.color: "transparent"
        onClicked: {
            root.handleStatusClick(stateButton.onlineState);
            stateButton.checked = Qt.binding(() => stateButton.modelInState);
        }
    }

    spacing: Style.smallSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        text: qsTr("Online status")
        Accessible.role: Accessible.Heading
    }

    // The linter of Qt 6.4 does not see the states that the module names after the sync
    // library's UserStatus; the engine does.
    // qmllint disable unqualified
    StateButton {
        text: qsTr("Online")
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.onlineIcon : ""
        onlineState: UserStatus.Online
    }

    StateButton {
        text: qsTr("Away")
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.awayIcon : ""
        onlineState: UserStatus.Away
    }

    StateButton {
        visible: root.userStatusSelectorModel !== null && root.userStatusSelectorModel.busyStatusSupported
        text: qsTr("Busy")
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.busyIcon : ""
        onlineState: UserStatus.Busy
    }

    StateButton {
        text: qsTr("Do not disturb")
        secondaryText: qsTr("Mute all notifications")
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.dndIcon : ""
        onlineState: UserStatus.DoNotDisturb
    }

    StateButton {
        text: qsTr("Invisible")
        secondaryText: qsTr("Appear offline")
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.invisibleIcon : ""
        onlineState: UserStatus.Invisible
        alsoCheckedFor: UserStatus.Offline
    }

    // qmllint enable unqualified

    Item {
        Layout.fillHeight: true
    }

    Button {
        id: messageButton
        Layout.fillWidth: true
        text: qsTr("Status message")
        onClicked: root.showStatusMessageRequested()

        FocusRing {
            shown: messageButton.visualFocus
            ringColor: messageButton.palette.buttonText
        }
    }
}
