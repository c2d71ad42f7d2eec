pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window

import com.kelbrook.solvanekesh.desktopclient
import Style

// The tray window: the logo, the header with the account button, the banner of accounts with
// sync problems, the unified search, the sync status and the activities.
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
    palette.base: Style.velBackgroundColor
    palette.windowText: Style.velTrayFontColor
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !trayWindow.active) {
            trayWindow.hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false
    onVisibleChanged: syncStatus.model.load()

    Connections {
        target: Systray
        function onIsOpenChanged() {
            if (Systray.isOpen) {
                header.currentAccountHeaderButton.accountMenu.close();
                UserModel.refreshSyncErrorUsers();
            }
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

    Rectangle {
        id: trayWindowMainItem

        // Search takes the place of the sync status and the activities while it is in use.
        readonly property bool isUnifiedSearchActive: unifiedSearchResultsListViewSkeletonLoader.active
                                                      || unifiedSearchResultNothingFound.visible
                                                      || unifiedSearchResultsErrorLabel.visible
                                                      || unifiedSearchResultsListView.visible
                                                      || trayWindowUnifiedSearchInputContainer.activateSearchFocus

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
        }

        Button {
            id: syncProblemBanner
            objectName: "syncProblemBanner"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            visible: UserModel.hasSyncErrors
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

            property bool activateSearchFocus: activeFocus

            anchors.top: syncProblemBanner.visible ? syncProblemBanner.bottom : header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin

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
            active: trayWindow.searchModel !== null && !unifiedSearchResultNothingFound.visible
                    && !unifiedSearchResultsListView.visible && trayWindow.searchModel.errorString === ""
                    && trayWindow.searchModel.searchTerm !== ""
            sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                anchors.fill: parent
                spacing: unifiedSearchResultsListView.spacing
                animationRectangleWidth: trayWindow.width
            }
        }

        ScrollView {
            id: controlRoot
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            visible: unifiedSearchResultsListView.count > 0

            ListView {
                id: unifiedSearchResultsListView
                objectName: "unifiedSearchResultsList"
                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Unified search results list")
                model: trayWindow.searchModel
                delegate: UnifiedSearchResultListItem {
                    width: unifiedSearchResultsListView.width
                    isSearchInProgress: trayWindow.searchModel.isSearchInProgress
                    currentFetchMoreInProgressProviderId: trayWindow.searchModel.currentFetchMoreInProgressProviderId
                    fetchMoreTriggerClicked: trayWindow.searchModel.fetchMoreTriggerClicked
                    resultClicked: trayWindow.searchModel.resultClicked
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }
                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: unifiedSearchResultsListView.width
                }
            }
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"
            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            visible: !trayWindowMainItem.isUnifiedSearchActive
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
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: UserModel.currentUser !== null && !trayWindowMainItem.isUnifiedSearchActive
            model: UserModel.currentUser ? UserModel.currentUser.activityModel : null
        }
    }
}
