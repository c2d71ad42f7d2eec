import QtQuick

import Style

// The brand logo across the top of the tray window.
Rectangle {
    id: root

    color: Style.velHeaderBannerColor

    Image {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: Style.velHeaderLogoTopMargin
        width: height * 4
        source: Style.velHeaderLogoIconThemed
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        sourceSize.width: width
        sourceSize.height: height
    }
}
