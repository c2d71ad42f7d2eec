pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient
import Style

// The search for a new share's recipient: the text typed becomes a sharee search, whose results
// open below the field; choosing one hands its sharee over.
TextField {
    id: root

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: ({})
    readonly property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    readonly property alias shareeModel: shareeModel
    readonly property alias suggestionsPopup: suggestionsPopup
    readonly property alias suggestionsList: suggestionsList

    // The type of the row that starts a global search.
    readonly property int searchGloballyType: 999

    signal shareeSelected(var sharee)

    function updateSuggestionsPopup() {
        if (suggestionsList.count > 0) {
            suggestionsPopup.open();
        } else {
            suggestionsPopup.close();
        }
    }

    function choose(row) {
        if (row < 0 || row >= suggestionsList.count) {
            return;
        }
        const index = shareeModel.index(row, 0);
        if (shareeModel.data(index, ShareeModel.TypeRole) === root.searchGloballyType) {
            suggestionsList.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(shareeModel.data(index, ShareeModel.ShareeRole));
        suggestionsPopup.close();
        root.clear();
    }

    objectName: "shareeSearchField"
    implicitHeight: Style.velSearchFieldHeight
    placeholderText: root.enabled ? qsTr("Search for users or groups…")
                                  : qsTr("Sharing is not available for this folder")
    placeholderTextColor: root.palette.placeholderText
    color: Style.velTrayFontColor
    verticalAlignment: Qt.AlignVCenter
    leftPadding: searchIcon.width + 2 * Style.smallSpacing
    rightPadding: clearButton.width + 2 * Style.smallSpacing
    selectByMouse: true

    background: VelInputBackground {}

    onActiveFocusChanged: root.updateSuggestionsPopup()
    onTextChanged: root.updateSuggestionsPopup()

    Keys.onPressed: function(event) {
        if (!suggestionsPopup.visible && event.key === Qt.Key_Down && suggestionsList.count > 0) {
            suggestionsPopup.open();
            event.accepted = true;
            return;
        }
        if (!suggestionsPopup.visible) {
            return;
        }
        switch (event.key) {
        case Qt.Key_Escape:
            suggestionsPopup.close();
            suggestionsList.currentIndex = -1;
            event.accepted = true;
            break;
        case Qt.Key_Up:
            suggestionsList.decrementCurrentIndex();
            event.accepted = true;
            break;
        case Qt.Key_Down:
            suggestionsList.incrementCurrentIndex();
            event.accepted = true;
            break;
        case Qt.Key_Enter:
        case Qt.Key_Return:
            if (suggestionsList.currentIndex >= 0) {
                root.choose(suggestionsList.currentIndex);
            }
            event.accepted = true;
            break;
        }
    }

    ShareeModel {
        id: shareeModel
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors.left: root.left
        anchors.leftMargin: Style.smallSpacing
        anchors.verticalCenter: root.verticalCenter
        width: Style.velIconSize
        height: Style.velIconSize
        visible: !root.isShareeFetchOngoing
        source: "image://svgimage-custom-color/search.svg/" + Style.velSearchFieldContent
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
    }

    CRBusyIndicator {
        objectName: "searchBusyIndicator"
        anchors.fill: searchIcon
        visible: root.isShareeFetchOngoing
        running: visible
        color: Style.velSearchFieldContent
    }

    IconButton {
        id: clearButton
        objectName: "clearButton"
        anchors.right: root.right
        anchors.rightMargin: Style.smallSpacing
        anchors.verticalCenter: root.verticalCenter
        width: Style.velIconSize
        height: Style.velIconSize
        visible: root.text !== ""
        iconSource: "image://svgimage-custom-color/clear.svg/" + root.palette.placeholderText
        onClicked: root.clear()
    }

    Popup {
        id: suggestionsPopup
        objectName: "suggestionsPopup"

        y: root.height
        width: root.width
        height: Math.min(suggestionsList.contentHeight + topPadding + bottomPadding,
                         root.Window.height - root.mapToItem(null, 0, root.height).y)
        padding: 1
        closePolicy: Popup.CloseOnPressOutsideParent

        background: Rectangle {
            color: Style.velBackgroundColor
            border.color: Style.velBorderColor
            border.width: 1
        }

        ListView {
            id: suggestionsList
            objectName: "suggestionsList"

            anchors.fill: parent
            clip: true
            currentIndex: -1
            model: shareeModel
            highlightFollowsCurrentItem: false
            ScrollBar.vertical: ScrollBar {
                policy: suggestionsList.contentHeight > suggestionsList.height ? ScrollBar.AlwaysOn
                                                                               : ScrollBar.AlwaysOff
            }
            onCountChanged: root.updateSuggestionsPopup()

            delegate: ShareeDelegate {
                id: suggestion

                width: suggestionsList.width
                highlighted: ListView.isCurrentItem
                // Hovering makes a row current without scrolling the list.
                onHoveredChanged: {
                    if (hovered) {
                        const contentY = suggestionsList.contentY;
                        suggestionsList.currentIndex = suggestion.index;
                        suggestionsList.contentY = contentY;
                    }
                }
                onClicked: root.choose(suggestion.index)
            }
        }
    }
}
