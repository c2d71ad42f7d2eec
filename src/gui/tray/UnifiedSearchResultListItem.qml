import QtQuick
import QtQuick.Controls

import Style

// One row of the search results: an entry, or a provider's "Load more results" row.
MouseArea {
    id: unifiedSearchResultMouseArea

    required property string providerId
    required property string providerName
    required property string resultTitle
    required property string subline
    required property url resourceUrlRole
    required property string darkIcons
    required property string lightIcons
    required property bool darkIconsIsThumbnail
    required property bool lightIconsIsThumbnail
    required property string darkImagePlaceholder
    required property string lightImagePlaceholder
    required property bool isRounded
    required property string typeAsString

    property string currentFetchMoreInProgressProviderId: ""
    property bool isSearchInProgress: false
    property bool isPooled: false
    property var fetchMoreTriggerClicked: function(providerId) {}
    property var resultClicked: function(providerId, resourceUrl) {}

    readonly property bool isFetchMoreTrigger: typeAsString === "FetchMoreTrigger"
    readonly property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === providerId

    height: Style.unifiedSearchItemHeight
    enabled: !isSearchInProgress
    hoverEnabled: enabled

    ToolTip {
        id: toolTip
        visible: unifiedSearchResultMouseArea.containsMouse
        text: unifiedSearchResultMouseArea.isFetchMoreTrigger
              ? qsTr("Load more results")
              : unifiedSearchResultMouseArea.resultTitle + "\n\n" + unifiedSearchResultMouseArea.subline
        delay: Application.styleHints.mousePressAndHoldInterval
        contentItem: Label {
            text: toolTip.text
            textFormat: Text.PlainText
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

    Rectangle {
        anchors.fill: parent
        color: unifiedSearchResultMouseArea.containsMouse ? Style.velHover : "transparent"
    }

    // A bound component cannot be loaded by a Loader on this Qt: the file leaves binding unset and
    // its loaded items reach the row around them.
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            title: unifiedSearchResultMouseArea.resultTitle
            subline: unifiedSearchResultMouseArea.subline
            icons: Style.darkMode ? unifiedSearchResultMouseArea.darkIcons : unifiedSearchResultMouseArea.lightIcons
            iconsIsThumbnail: Style.darkMode ? unifiedSearchResultMouseArea.darkIconsIsThumbnail
                                             : unifiedSearchResultMouseArea.lightIconsIsThumbnail
            iconPlaceholder: Style.darkMode ? unifiedSearchResultMouseArea.darkImagePlaceholder
                                            : unifiedSearchResultMouseArea.lightImagePlaceholder
            isRounded: unifiedSearchResultMouseArea.isRounded && iconsIsThumbnail
            onClicked: unifiedSearchResultMouseArea.activate()
        }
    }

    Loader {
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
            onClicked: unifiedSearchResultMouseArea.activate()
        }
    }
    // qmllint enable unqualified

    function activate() {
        // the functions the list hands in
        const fetchMore = fetchMoreTriggerClicked;
        const open = resultClicked;
        if (isFetchMoreTrigger) {
            fetchMore(providerId);
        } else {
            open(providerId, resourceUrlRole);
        }
    }

    onClicked: activate()
}
