import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// Shown while the certificates of a USB token are read. It has no controls: the tray closes it
// when the reading ends.
ApplicationWindow {
    id: root

    readonly property real fontSize: Style.topLinePixelSize * 1.5
    readonly property real iconSize: root.fontSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    color: "transparent"

    palette.text: Style.crTextColor
    palette.windowText: Style.crTextColor
    palette.buttonText: Style.crTextColor
    palette.highlightedText: Style.crTextColor
    palette.toolTipText: Style.crTextColor
    palette.brightText: Style.crTextBrightColor
    palette.highlight: Style.lightHover
    palette.light: Style.lightHover
    palette.midlight: Style.crSecondaryTextColor
    palette.mid: Style.darkerHover
    palette.dark: Style.menuBorder
    palette.button: Style.buttonBackgroundColor
    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.toolTipBase: Style.backgroundColor

    Component.onCompleted: {
        // 50 pixels wider than its content and as high
        root.width = content.implicitWidth + 50;
        root.height = content.implicitHeight;
        Systray.forceWindowInit(root);
        root.x = Screen.width / 2 - root.width / 2;
        root.y = Screen.height / 2 - root.height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        color: Style.backgroundColor
        radius: Style.trayWindowRadius
        border.color: root.palette.dark
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        BusyIndicator {
            Layout.topMargin: Style.standardSpacing
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            running: true
            palette.dark: root.palette.windowText
        }

        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Discovering the certificates stored on your USB token")
            font.pixelSize: root.fontSize
            elide: Text.ElideRight
        }
    }
}
