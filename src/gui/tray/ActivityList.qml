pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// The scrolling activity stream of one activity model, sorted, with the scroll-to-top button
// and the text shown while there is nothing.
ScrollView {
    id: root

    property ActivityListModel model
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int delegateHorizontalPadding: 0
    property bool scrollingToTop: false

    function scrollToTop() {
        scrollingToTop = true;
    }

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    contentWidth: availableWidth
    padding: 0
    rightPadding: ScrollBar.vertical.width

    background: Rectangle {
        color: Style.velBackgroundColor
    }

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical: ScrollBar {
        parent: root
        x: root.width - width
        height: root.availableHeight
        policy: ScrollBar.AlwaysOn
        width: Math.max(implicitWidth, Style.minimumScrollBarWidth)
        minimumSize: activityList.contentHeight > 0 ? Style.minimumScrollBarThumbSize / activityList.contentHeight : 0
    }

    ListView {
        id: activityList

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1
        interactive: true

        // A wheel turn takes the list back from a scroll-to-top run. The handler takes the wheel
        // from the list, so it scrolls the list itself: by the turn's pixels where the device gives
        // them, else by the desktop's lines per notch, within the list's bounds.
        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => {
                root.scrollingToTop = false;
                const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                                      : event.angleDelta.y / 120 * Qt.styleHints.wheelScrollLines * 20;
                const lowest = activityList.originY + Math.max(0, activityList.contentHeight - activityList.height);
                activityList.contentY = Math.max(activityList.originY, Math.min(lowest, activityList.contentY - step));
            }
        }

        LoggingCategory {
            id: lcActivityList
            name: "cirrane.gui.activity"
            defaultLogLevel: LoggingCategory.Info
        }

        Timer {
            id: scrollToTopTimer
            interval: Style.activityListScrollToTopTimerInterval
            repeat: true
            running: root.scrollingToTop
            onTriggered: {
                if (activityList.atYBeginning) {
                    root.scrollingToTop = false;
                    console.info(lcActivityList, "The activity list is back at its first row");
                } else {
                    activityList.flick(0, Style.activityListScrollToTopVelocity);
                }
            }
        }

        highlight: Rectangle {
            width: activityList.width
            height: activityList.currentItem ? activityList.currentItem.height : 0
            color: Style.velHover
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: activityList.height

        model: SortedActivityListModel {
            sourceModel: root.model
        }

        delegate: ActivityItem {
            width: activityList.width
            activityModel: root.model
            iconSize: root.iconSize
            flickable: activityList
            isFileActivityList: root.isFileActivityList
            palette.highlight: Style.velHover
            palette.text: Style.velTrayFontColor
            palette.highlightedText: Style.velTrayFontColor

            onHoveredChanged: {
                if (!hovered) {
                    return;
                }
                // Make the row current without scrolling the list to it.
                activityList.preferredHighlightBegin = -activityList.height;
                activityList.preferredHighlightEnd = activityList.height * 2;
                activityList.currentIndex = index;
                activityList.preferredHighlightBegin = 0;
                activityList.preferredHighlightEnd = activityList.height;
                forceActiveFocus();
            }
            onClicked: {
                if (model.isCurrentUserFileActivity && model.openablePath) {
                    root.openFile(root.model.localFileUrl(model.openablePath));
                } else {
                    root.activityItemClicked(model.activityIndex);
                }
            }
        }
    }

    // Children of a scroll view would scroll with the list; these stay on the view.
    Button {
        id: scrollToTopButton

        parent: root
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Style.standardSpacing
        padding: Style.smallSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        icon.color: Style.velTrayFontColor
        display: AbstractButton.IconOnly
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Scroll to top")
        onClicked: root.scrollToTop()

        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velMenuBorder
            radius: height / 2
        }
    }

    Column {
        id: placeholderColumn

        parent: root
        width: parent.width * 0.8
        anchors.centerIn: parent
        visible: activityList.count === 0
        spacing: Style.standardSpacing

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: Style.velActivity
            sourceSize.width: 22
            sourceSize.height: 32
        }

        EnforcedPlainTextLabel {
            width: parent.width
            text: qsTr("No activities yet")
            color: Style.velTrayFontColor
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
