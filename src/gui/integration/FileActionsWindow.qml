pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// The server's actions for one synced file: one row per action, and the answer of the last
// one as a link.
ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""

    readonly property int windowRadius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    visible: true
    color: "transparent"
    title: qsTr("File actions for %1").arg(root.shortLocalPath)

    FileActionsModel {
        id: fileActionModel

        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    // The rounded frame; the content stays inside its border.
    Rectangle {
        id: background

        anchors.fill: parent
        radius: root.windowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: root.palette.dark
        color: root.palette.window
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        radius: root.windowRadius
        color: Style.colorWithoutTransparency(root.palette.base)
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Style.standardSpacing
            spacing: Style.standardSpacing

            RowLayout {
                Layout.fillWidth: true
                spacing: Style.standardSpacing

                Image {
                    objectName: "fileTypeIcon"
                    source: fileActionModel.fileIcon + root.palette.windowText
                    Layout.preferredWidth: Style.minimumActivityItemHeight
                    Layout.preferredHeight: Style.minimumActivityItemHeight
                    sourceSize.width: Style.minimumActivityItemHeight
                    sourceSize.height: Style.minimumActivityItemHeight
                    fillMode: Image.PreserveAspectFit
                }

                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    text: root.shortLocalPath
                    font.bold: true
                    font.pixelSize: Style.pixelSize
                    elide: Text.ElideRight
                }

                Button {
                    id: closeButton
                    objectName: "closeButton"
                    flat: true
                    Accessible.name: qsTr("Close")
                    contentItem: Image {
                        source: "image://svgimage-custom-color/close.svg/" + root.palette.windowText
                        sourceSize.width: Style.extraSmallIconSize
                        sourceSize.height: Style.extraSmallIconSize
                        fillMode: Image.Pad
                    }
                    onClicked: root.close()

                    FocusRing {
                        shown: closeButton.visualFocus
                        ringColor: root.palette.windowText
                        radius: 3
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: Style.extraExtraSmallSpacing
                color: root.palette.dark
            }

            ListView {
                id: actionsList

                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: Style.trayHorizontalMargin
                clip: true
                model: fileActionModel

                delegate: ItemDelegate {
                    id: actionDelegate

                    required property int index
                    required property string name
                    required property string actionIcon

                    objectName: "fileActionRow"
                    focusPolicy: Qt.StrongFocus // a delegate takes no focus of its own: Tab stops here
                    width: ListView.view.width
                    height: Style.activityListButtonHeight
                    padding: Style.standardSpacing
                    font.pixelSize: Style.defaultFontPtSize
                    text: actionDelegate.name
                    // Plain images: a tinted icon image of the controls keeps its texture after
                    // the window is gone, and the colour is in the image's address already.
                    contentItem: RowLayout {
                        spacing: Style.standardSpacing

                        Image {
                            source: actionDelegate.actionIcon.startsWith("image://svgimage-custom-color/")
                                    ? actionDelegate.actionIcon + root.palette.windowText : actionDelegate.actionIcon
                            Layout.preferredWidth: Style.minimumActivityItemHeight
                            Layout.preferredHeight: Style.minimumActivityItemHeight
                            sourceSize.width: Style.minimumActivityItemHeight
                            sourceSize.height: Style.minimumActivityItemHeight
                        }

                        Label {
                            Layout.fillWidth: true
                            text: actionDelegate.text
                            font: actionDelegate.font
                            color: root.palette.windowText
                            elide: Text.ElideRight
                        }
                    }

                    background: Rectangle {
                        color: "transparent"
                        radius: Style.trayWindowRadius
                        border.width: actionDelegate.hovered ? Style.trayWindowBorderWidth : 0
                        border.color: root.palette.dark

                        FocusRing {
                            shown: actionDelegate.visualFocus
                            ringColor: root.palette.windowText
                            radius: Style.trayWindowRadius
                        }
                    }

                    onClicked: fileActionModel.createRequest(actionDelegate.index)
                }
            }

            ItemDelegate {
                id: responseButton

                objectName: "responseButton"
                focusPolicy: Qt.StrongFocus
                Layout.fillWidth: true
                visible: fileActionModel.responseLabel !== ""

                FocusRing {
                    shown: responseButton.visualFocus
                    ringColor: root.palette.windowText
                    radius: Style.trayWindowRadius
                }

                contentItem: RowLayout {
                    spacing: Style.standardSpacing

                    Image {
                        source: "image://svgimage-custom-color/backup.svg/" + root.palette.windowText
                        Layout.preferredWidth: Style.minimumActivityItemHeight
                        Layout.preferredHeight: Style.minimumActivityItemHeight
                        sourceSize.width: Style.minimumActivityItemHeight
                        sourceSize.height: Style.minimumActivityItemHeight
                    }

                    // The server's words, shown as they are written: no markup of theirs is read.
                    EnforcedPlainTextLabel {
                        objectName: "responseLabel"
                        Layout.fillWidth: true
                        text: fileActionModel.responseLabel
                        font.underline: true
                        wrapMode: Text.Wrap
                        color: root.palette.text
                        font.pointSize: Style.pixelSize
                    }
                }

                onClicked: {
                    Systray.openUrlInBrowser(fileActionModel.responseUrl);
                    root.close();
                }
            }
        }
    }
}
