import QtQuick

// An image with a second one centred on top, shown while it has a source.
Image {
    id: root

    property alias icon: overlay

    cache: true
    mipmap: true
    fillMode: Image.PreserveAspectFit

    Image {
        id: overlay
        anchors.centerIn: parent
        visible: overlay.status !== Image.Null
        cache: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
    }
}
