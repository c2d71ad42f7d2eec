pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.kelbrook.solvanekesh.desktopclient

// A bar of emoji categories over a grid of the chosen category's emoji; it opens on the
// recently used ones. A click on an emoji reports it through chosen and records it as used.
ColumnLayout {
    id: picker

    signal chosen(string emoji)

    spacing: 0

    EmojiModel {
        id: emojiModel
    }

    FontMetrics {
        id: metrics
    }

    ListView {
        id: headerLayout

        // The category last clicked, marked along the bottom of its button.
        property string markedCategory: "history"

        Layout.fillWidth: true
        Layout.margins: 1
        implicitWidth: headerLayout.count * metrics.height * 2
        implicitHeight: metrics.height * 2
        orientation: ListView.Horizontal
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: categoryButton

            required property string emoji
            required property string label

            width: metrics.height * 2
            height: headerLayout.height
            Accessible.name: categoryButton.label
            onClicked: {
                headerLayout.markedCategory = categoryButton.label;
                emojiModel.setCategory(categoryButton.label);
            }

            contentItem: EnforcedPlainTextLabel {
                text: categoryButton.emoji
                font.pointSize: Style.defaultFontPtSize + 2
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: categoryButton.palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: categoryButton.hovered || categoryButton.pressed
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Style.thickBorderWidth
                color: categoryButton.palette.dark
                visible: headerLayout.markedCategory === categoryButton.label
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.normalBorderWidth
        color: picker.palette.dark
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * 8
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: emojiView

            cellWidth: metrics.height * 2
            cellHeight: metrics.height * 2
            boundsBehavior: Flickable.DragOverBounds
            model: emojiModel.model

            delegate: ItemDelegate {
                id: emojiDelegate

                required property var modelData

                width: metrics.height * 2
                height: metrics.height * 2
                Accessible.name: emojiDelegate.modelData ? emojiDelegate.modelData.shortname : ""
                onClicked: {
                    picker.chosen(emojiDelegate.modelData.unicode);
                    emojiModel.emojiUsed(emojiDelegate.modelData);
                }

                // Qt 6.4 shows a tool tip as an item inside the window on every platform.
                ToolTip.visible: emojiDelegate.hovered
                ToolTip.delay: Application.styleHints.mousePressAndHoldInterval
                ToolTip.text: emojiDelegate.modelData ? emojiDelegate.modelData.shortname : ""

                contentItem: EnforcedPlainTextLabel {
                    text: emojiDelegate.modelData ? emojiDelegate.modelData.unicode : ""
                    font.pointSize: Style.defaultFontPtSize + 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    color: emojiDelegate.palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: emojiDelegate.hovered || emojiDelegate.pressed
                }
            }

            EnforcedPlainTextLabel {
                id: placeholderMessage
                x: (emojiView.width - placeholderMessage.width) / 2
                y: (emojiView.height - placeholderMessage.height) / 2
                width: emojiView.width * 0.8
                visible: emojiView.count === 0
                text: qsTr("No recent emojis")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
