pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient

// The actions of a row beyond its buttons, as a menu. Each entry passes on its action's
// position in the row's links.
AutoSizingMenu {
    id: root

    property int maxActionButtons: 0
    property var linksContextMenu: []

    signal menuEntryTriggered(int index)

    Repeater {
        model: root.linksContextMenu

        delegate: MenuItem {
            required property var modelData

            text: modelData.label
            onTriggered: root.menuEntryTriggered(modelData.actionIndex)
        }
    }
}
