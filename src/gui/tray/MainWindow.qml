import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// The tray window: the logo, the header with the account button, the banner of accounts with
// sync problems, the current account's search, its sync status and its activities.
// (A bound component cannot be loaded by a Loader on this Qt: the file leaves component binding
// unset, and the linter is told that its loaded items reach the ids around them.)
ApplicationWindow {
    id: trayWindow

    readonly property UnifiedSearchResultsListModel searchModel: UserModel.currentUser
                                                                 ? UserModel.currentUser.unifiedSearchResultsListModel : null

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight
                                         - 2 * Style.trayWindowBorderWidth

    title: Systray.windowTitle
    // As a normal window it is square.
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.velTrayWindowWidth
    height: Style.trayWindowHeight
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    font.family: Style.velOpenSansRegular
    font.pixelSize: Style.velFontPixelSize
    font.weight: Style.velFontBoldWeight
    // The style draws menus, pop-ups and controls in the palette's colours: those of the tray
    // follow the mode as its own backgrounds do, so their texts read in light and dark mode alike.
    palette.base: Style.velBackgroundColor
    palette.window: Style.velBackgroundColor
    palette.text: Style.velTrayFontColor
    palette.windowText: Style.velTrayFontColor
    palette.buttonText: Style.velTrayFontColor
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !trayWindow.active) {
            if (Systray.isLateDeactivation()) {
                trayWindow.requestActivate();
                return;
            }
            trayWindow.hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false
    onVisibleChanged: syncStatus.model.load()

    Connections {
        target: Systray
        function onIsOpenChanged() {
            userStatusDrawer.close();
            fileDetailsDrawer.close();
            if (Systray.isOpen) {
                header.currentAccountHeaderButton.accountMenu.close();
                header.openLocalFolderButton.closeMenu();
                UserModel.refreshSyncErrorUsers();
            }
        }
        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            fileDetailsDrawer.openFileDetails(accountState, localPath, fileDetailsPage);
        }
        function onShowErrorMessageDialog(error) {
            errorDialogComponent.createObject(trayWindow, {text: error});
        }
    }

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            header.currentAccountHeaderButton.accountMenu.close();
            syncStatus.model.load();
        }
    }

    Component {
        id: errorDialogComponent
        MessageDialog {
            id: errorDialog
            title: Systray.windowTitle
            buttons: Dialog.Ok
            Component.onCompleted: errorDialog.open()
            onAccepted: errorDialog.destroy()
            onRejected: errorDialog.destroy()
        }
    }

    background: Rectangle {
        radius: 0
        color: Style.velBackgroundColor
        border.width: Style.trayWindowBorderWidth
        border.color: trayWindow.palette.dark
    }

    LoggingCategory {
        id: lcTrayWindow
        name: "cirrane.gui.systray"
        defaultLogLevel: LoggingCategory.Info
    }

    Rectangle {
        id: trayWindowMainItem

        property bool showAssistantPanel: false
        // The assistant's conversation takes the place of the activities.
        readonly property bool isAssistantShown: showAssistantPanel && UserModel.currentUser !== null
                                                 && UserModel.currentUser.isAssistantEnabled
        onIsAssistantShownChanged: console.info(lcTrayWindow, "The assistant panel is", isAssistantShown ? "shown" : "hidden")

        // Search takes the place of the sync status and the activities while it is in use.
        readonly property bool isUnifiedSearchActive: !!unifiedSearchResultsListViewSkeletonLoader?.active
                                                      || !!unifiedSearchResultNothingFound?.visible
                                                      || !!unifiedSearchResultsErrorLabel?.visible
                                                      || !!unifiedSearchResultsListView?.visible
                                                      || !!trayWindowUnifiedSearchInputContainer?.activateSearchFocus

        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        clip: true
        color: trayWindow.palette.base
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

        MouseArea {
            anchors.fill: parent
            onClicked: trayWindowMainItem.forceActiveFocus()
        }

        HeaderLogo {
            id: logo
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Style.velHeaderLogoHeigth
        }

        VelTrayHeader {
            id: header
            objectName: "trayHeader"
            anchors.top: logo.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            onFeaturedAppButtonClicked: {
                if (UserModel.currentUser && UserModel.currentUser.isAssistantEnabled) {
                    trayWindowMainItem.showAssistantPanel = !trayWindowMainItem.showAssistantPanel;
                    if (trayWindowMainItem.showAssistantPanel) {
                        assistantPanel.focusQuestion();
                    }
                } else {
                    UserModel.openCurrentAccountFeaturedApp();
                }
            }
        }

        Connections {
            target: UserModel.currentUser
            function onAssistantStateChanged() {
                if (!UserModel.currentUser.isAssistantEnabled) {
                    trayWindowMainItem.showAssistantPanel = false;
                }
            }
        }

        Button {
            id: syncProblemBanner
            objectName: "syncProblemBanner"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            visible: UserModel.hasSyncErrors && !trayWindowMainItem.isAssistantShown
                     && !(UserModel.syncErrorUserCount === 1 && UserModel.firstSyncErrorUserId === UserModel.currentUserId)
            text: UserModel.syncErrorUserCount <= 1
                  ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                  : qsTr("Issues with several accounts")
            Accessible.name: syncProblemBanner.text
            topPadding: 4
            bottomPadding: 4
            leftPadding: Style.trayHorizontalMargin
            rightPadding: Style.trayHorizontalMargin
            onClicked: {
                if (UserModel.firstSyncErrorUserId >= 0) {
                    UserModel.currentUserId = UserModel.firstSyncErrorUserId;
                }
            }

            contentItem: Label {
                text: syncProblemBanner.text
                font.bold: true
                font.pixelSize: Style.velFontPixelSize
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Style.velTrayFontColor
            }

            background: Rectangle {
                radius: Style.slightlyRoundedButtonRadius
                color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g,
                               Style.errorBoxBackgroundColor.b, 0.2)
                border.width: Style.normalBorderWidth
                border.color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g,
                                      Style.errorBoxBackgroundColor.b, 0.6)
            }
        }

        // The current account's unified search, under the header.
        UnifiedSearchInputContainer {
            id: trayWindowUnifiedSearchInputContainer
            objectName: "unifiedSearchInput"

            property bool activateSearchFocus: false

            anchors.top: syncProblemBanner.visible ? syncProblemBanner.bottom : header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            visible: !trayWindowMainItem.showAssistantPanel

            text: trayWindow.searchModel ? trayWindow.searchModel.searchTerm : ""
            readOnly: !(UserModel.currentUser && UserModel.currentUser.isConnected)
                      || (trayWindow.searchModel !== null && trayWindow.searchModel.currentFetchMoreInProgressProviderId !== "")
            isSearchInProgress: trayWindow.searchModel !== null && trayWindow.searchModel.isSearchInProgress
            onTextEdited: {
                if (trayWindow.searchModel) {
                    trayWindow.searchModel.searchTerm = text;
                }
            }
            onClearText: {
                if (trayWindow.searchModel) {
                    trayWindow.searchModel.searchTerm = "";
                }
            }
            onActiveFocusChanged: activateSearchFocus = activeFocus && focusReason !== Qt.TabFocusReason
                                                        && focusReason !== Qt.BacktabFocusReason
            Keys.onEscapePressed: activateSearchFocus = false
        }

        AssistantPanel {
            id: assistantPanel
            objectName: "assistantPanel"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: trayWindowMainItem.showAssistantPanel
        }

        Rectangle {
            id: bottomUnifiedSearchInputSeparator
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: trayWindow.palette.dark
            visible: trayWindowMainItem.isUnifiedSearchActive
        }

        ErrorBox {
            id: unifiedSearchResultsErrorLabel
            objectName: "unifiedSearchError"
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            visible: trayWindow.searchModel !== null && trayWindow.searchModel.errorString !== ""
                     && !unifiedSearchResultsListView.visible && !trayWindow.searchModel.isSearchInProgress
                     && trayWindow.searchModel.currentFetchMoreInProgressProviderId === ""
            text: trayWindow.searchModel ? trayWindow.searchModel.errorString : ""
        }

        UnifiedSearchPlaceholderView {
            id: unifiedSearchPlaceholderView
            objectName: "unifiedSearchPlaceholder"
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            visible: trayWindowUnifiedSearchInputContainer.activateSearchFocus
                     && trayWindowUnifiedSearchInputContainer.text === ""
        }

        UnifiedSearchResultNothingFound {
            id: unifiedSearchResultNothingFound
            objectName: "unifiedSearchNothingFound"
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin
            text: trayWindow.searchModel ? trayWindow.searchModel.searchTerm : ""
            visible: trayWindow.searchModel !== null && !trayWindow.searchModel.isSearchInProgress
                     && !trayWindow.searchModel.waitingForSearchTermEditEnd && trayWindow.searchModel.searchTerm !== ""
                     && unifiedSearchResultsListView.count === 0 && trayWindow.searchModel.errorString === ""
        }

        Loader {
            id: unifiedSearchResultsListViewSkeletonLoader
            objectName: "unifiedSearchSkeleton"
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            active: trayWindow.searchModel !== null && !unifiedSearchResultNothingFound?.visible
                    && !unifiedSearchResultsListView?.visible && trayWindow.searchModel.errorString === ""
                    && trayWindow.searchModel.searchTerm !== ""
            // qmllint disable unqualified
            sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                spacing: unifiedSearchResultsListView.listSpacing
                animationRectangleWidth: trayWindow.width
            }
            // qmllint enable unqualified
        }

        UnifiedSearchResultsListView {
            id: unifiedSearchResultsListView
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            searchModel: trayWindow.searchModel
            visible: unifiedSearchResultsListView.count > 0
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindowMainItem.showAssistantPanel
            accentColor: Style.accentColor
        }

        Rectangle {
            id: syncStatusSeparator
            anchors.top: syncStatus.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: trayWindow.palette.dark
            visible: syncStatus.visible
        }

        ActivityList {
            id: activityList
            objectName: "activityList"
            anchors.top: syncStatusSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: UserModel.currentUser !== null && !trayWindowMainItem.isUnifiedSearchActive
                     && !trayWindowMainItem.isAssistantShown
            activeFocusOnTab: true
            model: UserModel.currentUser ? UserModel.currentUser.activityModel : null
            onOpenFile: function(filePath) { UserModel.openActivityUrl(filePath); }
            onActivityItemClicked: function(index) { activityList.model.slotTriggerDefaultAction(index); }
        }

        Connections {
            target: activityList?.model ?? null
            function onInteractiveActivityReceived() {
                if (!activityList.atYBeginning) {
                    newActivitiesButtonLoader.active = true;
                }
            }
        }

        Loader {
            id: newActivitiesButtonLoader
            objectName: "newActivitiesButtonLoader"
            anchors.top: activityList.top
            anchors.topMargin: 5
            anchors.horizontalCenter: activityList.horizontalCenter
            width: 150
            height: 40
            z: 1
            active: false
            // qmllint disable unqualified
            // a pill in the colours of the mode, as the rows' second actions are
            sourceComponent: SecondaryPillButton {
                id: newActivitiesButton
                objectName: "newActivitiesButton"
                text: qsTr("New activities")
                iconSource: "image://svgimage-custom-color/expand-less-black.svg/" + Style.velTrayFontColor
                onClicked: {
                    activityList.scrollToTop();
                    newActivitiesButtonLoader.active = false;
                }

                Timer {
                    objectName: "newActivitiesButtonTimer"
                    interval: Style.newActivityButtonDisappearTimeout
                    running: newActivitiesButton.visible && !newActivitiesButton.isMouseOver
                    onTriggered: fadeOut.start()
                }

                NumberAnimation {
                    id: fadeOut
                    target: newActivitiesButton
                    property: "opacity"
                    from: 1
                    to: 0
                    duration: Style.newActivityButtonDisappearFadeTimeout
                    onFinished: newActivitiesButtonLoader.active = false
                }
            }
            // qmllint enable unqualified
        }
    }

    // The details of a local file, entering from the right.
    Drawer {
        id: fileDetailsDrawer
        objectName: "fileDetailsDrawer"

        property var folderAccountState: ({})
        property string fileLocalPath: ""
        property int pageToShow: Systray.FileDetailsPage.Activity

        function openFileDetails(accountState, localPath, fileDetailsPage) {
            console.log(`About to show file details view in tray for ${localPath}`);
            folderAccountState = accountState;
            fileLocalPath = localPath;
            pageToShow = fileDetailsPage;
            if (!opened) {
                open();
            }
        }

        width: trayWindow.width - Style.trayDrawerMargin
        height: trayWindow.height
        edge: Qt.RightEdge
        modal: true
        clip: true
        padding: 0

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: trayWindow.palette.dark
            color: trayWindow.palette.base
        }

        Loader {
            id: fileDetailsContentLoader
            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onActiveChanged: {
                if (active) {
                    Systray.showFileDetailsPage(fileDetailsDrawer.fileLocalPath, fileDetailsDrawer.pageToShow);
                }
            }
            // qmllint disable unqualified
            sourceComponent: FileDetailsView {
                accountState: fileDetailsDrawer.folderAccountState
                localPath: fileDetailsDrawer.fileLocalPath
                backgroundsVisible: false
                accentColor: Style.currentUserHeaderColor
                showCloseButton: true
                onCloseButtonClicked: fileDetailsDrawer.close()
            }
            // qmllint enable unqualified
        }
    }

    // The user status of an account, entering from the bottom.
    Drawer {
        id: userStatusDrawer
        objectName: "userStatusDrawer"

        property int userIndex: 0
        readonly property string setStatusMode: "setStatus"
        readonly property string statusMessageMode: "statusMessage"
        property string initialMode: setStatusMode

        function openUserStatusDrawer(index, mode) {
            console.log(`About to show dialog for user with index ${index}`);
            userIndex = index;
            initialMode = mode === undefined ? setStatusMode : mode;
            open();
        }

        function openUserStatusMessageDrawer(index) {
            openUserStatusDrawer(index, statusMessageMode);
        }

        width: trayWindow.width
        height: trayWindow.height - Style.trayDrawerMargin
        edge: Qt.BottomEdge
        modal: true
        padding: 0

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: trayWindow.palette.dark
            color: Qt.rgba(trayWindow.palette.base.r, trayWindow.palette.base.g, trayWindow.palette.base.b, 1)
        }

        Loader {
            anchors.fill: parent
            active: userStatusDrawer.visible
            // qmllint disable unqualified
            sourceComponent: UserStatusSelectorPage {
                userIndex: userStatusDrawer.userIndex
                mode: userStatusDrawer.initialMode
                onFinished: userStatusDrawer.close()
            }
            // qmllint enable unqualified
        }
    }
}
