pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// The "Files" button of the header: it opens the local folder, or, when the server has team
// folders, a menu of the local folder and the team folders.
HeaderButton {
    id: root

    required property User currentUser
    readonly property bool userHasGroupFolders: !!root.currentUser && root.currentUser.groupFolders.length > 0
    property color parentBackgroundColor: "transparent"
    readonly property string toolTipText: root.userHasGroupFolders ? qsTr("Open local or team folders")
                                                                     : qsTr("Open local folder")
    property bool menuOpen: false

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    LoggingCategory {
        id: lcTrayFolders
        name: "cirrane.gui.activity"
        defaultLogLevel: LoggingCategory.Info
    }

    function openMenu() {
        if (root.userHasGroupFolders) {
            folderMenu.open();
        }
    }

    function closeMenu() {
        folderMenu.close();
    }

    function toggleMenuOpen() {
        if (root.menuOpen) {
            root.closeMenu();
        } else {
            root.openMenu();
        }
    }

    text: qsTr("Files")
    icon.source: Style.velFolderIcon
    icon.color: Style.velIconColor
    display: AbstractButton.IconOnly
    flat: true
    visible: !!root.currentUser && root.currentUser.hasLocalFolder

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    Accessible.role: root.userHasGroupFolders ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: root.toolTipText
    Accessible.onPressAction: root.clicked()

    ToolTip {
        visible: root.hovered && !root.menuOpen
        text: root.toolTipText
        contentItem: Label {
            text: root.toolTipText
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
        }
        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velBorderColor
            border.width: 1
            radius: 4
        }
    }

    contentItem: Item {
        implicitWidth: Style.velHeaderButtonWidth
        implicitHeight: Style.velHeaderButtonHeight

        Column {
            anchors.fill: parent
            topPadding: 10
            spacing: 5

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Style.headerButtonIconSize
                height: Style.headerButtonIconSize
                source: root.icon.source
                sourceSize.width: Style.headerButtonIconSize
                sourceSize.height: Style.headerButtonIconSize
            }

            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.text
                font: root.font
                color: Style.velTrayFontColor
            }
        }

        Image {
            objectName: "folderMenuCaret"
            visible: root.userHasGroupFolders
            anchors.left: parent.horizontalCenter
            anchors.leftMargin: Style.headerButtonIconSize / 2
            y: 10 + (Style.headerButtonIconSize - height) / 2
            width: parent.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction
            height: width
            source: "image://svgimage-custom-color/caret-down.svg/" + root.palette.windowText
            sourceSize.width: width
            sourceSize.height: height
        }
    }

    Menu {
        id: folderMenu

        readonly property int menuY: root.y + root.height + Style.trayWindowMenuOffsetY
        // The menu stays inside the tray window, this far from its edges.
        readonly property int windowMargin: Style.trayHorizontalMargin

        x: Style.trayWindowMenuOffsetX
        y: folderMenu.menuY
        margins: folderMenu.windowMargin
        // Paths need the room: as wide as the window allows. As tall as the entries, and where
        // that is more than the window has below the button, the margins keep it inside and
        // the list scrolls.
        width: root.Window.width - 2 * folderMenu.windowMargin
        height: folderList.contentHeight + folderMenu.topPadding + folderMenu.bottomPadding
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

        onVisibleChanged: root.menuOpen = folderMenu.visible
        onOpened: console.info(lcTrayFolders, "The team-folder menu is open with", folderList.count, "entries")

        ScrollView {
            width: folderMenu.availableWidth
            height: folderMenu.availableHeight
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: folderList
                objectName: "folderMenuList"
                clip: true
                model: root.currentUser ? root.currentUser.groupFolders : []
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.PopupMenu
                Accessible.name: qsTr("User group and local folders menu")

                delegate: TrayFolderListItem {
                    id: entry

                    required property var modelData

                    width: folderList.width
                    text: entry.modelData.name
                    subline: entry.modelData.parentPath
                    backgroundIconSource: "image://svgimage-custom-color/folder.svg/" + entry.palette.windowText
                    // Drawn on the folder's fill: in the colour of the background around it.
                    iconSource: entry.modelData.isGroupFolder
                                ? "image://svgimage-custom-color/account-group.svg/" + entry.palette.window : ""
                    toolTipText: entry.modelData.isGroupFolder
                                 ? qsTr("Open team folder \"%1\"").arg(entry.modelData.fullPath)
                                 : qsTr("Open local folder \"%1\"").arg(entry.modelData.fullPath)
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: qsTr("Open %1 in file explorer").arg(entry.text)

                    onTriggered: {
                        folderMenu.close();
                        root.folderEntryTriggered(entry.modelData.fullPath, entry.modelData.isGroupFolder);
                    }
                }
            }
        }
    }

    onClicked: {
        if (root.userHasGroupFolders) {
            root.toggleMenuOpen();
        } else {
            UserModel.openCurrentAccountLocalFolder();
        }
    }
    onFolderEntryTriggered: (fullFolderPath, isGroupFolder) => {
        if (isGroupFolder) {
            UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath);
        } else {
            UserModel.openCurrentAccountLocalFolder(fullFolderPath);
        }
    }
}
