import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// Shown while a server file is being opened for local editing; the edit-locally job closes it.
ApplicationWindow {
    id: root

    property string fileName: ""

    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: root.fontPixelSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: root.palette.base
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    width: 320
    // The content goes first when the window is closed.
    height: content?.implicitHeight ?? 0

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        root.x = Screen.width / 2 - root.width / 2;
        root.y = Screen.height / 2 - root.height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        color: root.palette.base
        radius: Style.trayWindowRadius
        border.color: root.palette.dark
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        CRBusyIndicator {
            objectName: "busyIndicator"
            Layout.topMargin: Style.standardSpacing
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            color: root.palette.windowText
            running: true
        }

        EnforcedPlainTextLabel {
            objectName: "fileNameLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.fileName
            visible: root.fileName !== ""
            font.pixelSize: root.fontPixelSize
            font.bold: true
            elide: Text.ElideMiddle
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Opening file for local editing")
            font.pixelSize: root.fontPixelSize
            elide: Text.ElideRight
        }
    }
}
