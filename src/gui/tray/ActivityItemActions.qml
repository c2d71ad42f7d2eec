pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// The action buttons of an activity row. Each button passes on its action's position in the
// row's links, which is what the model's action slot takes.
Repeater {
    id: root

    property string objectType: ""
    property var linksForActionButtons: []
    property var linksContextMenu: []
    property bool displayActions: false
    property color moreActionsButtonColor: "transparent"
    property int maxActionButtons: 0
    property Flickable flickable
    property bool tolviReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField()

    model: root.linksForActionButtons

    delegate: PrimaryPillButton {
        id: actionButton

        required property var modelData
        readonly property bool isReply: modelData.verb === "REPLY"

        visible: isReply ? root.tolviReplyButtonVisible : true
        hoverEnabled: false
        padding: Style.smallSpacing
        display: AbstractButton.TextOnly
        text: modelData.label
        icon.source: modelData.imageSource !== "" ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""

        onClicked: isReply ? root.showReplyField() : root.triggerAction(modelData.actionIndex)
    }
}
