import QtQuick
import QtQuick.Controls

import com.kelbrook.solvanekesh.desktopclient

// The result list of the tray's search: one section per provider, rows reused as they scroll.
// (The list makes its section headers in a context of their own, which a bound component refuses
// on this Qt: the file leaves component binding unset, and the linter is told that the rows and
// headers reach the ids around them.)
ScrollView {
    id: root

    property UnifiedSearchResultsListModel searchModel: null
    readonly property alias count: unifiedSearchResultsListView.count
    readonly property alias listSpacing: unifiedSearchResultsListView.spacing

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth

    ListView {
        id: unifiedSearchResultsListView
        objectName: "unifiedSearchResultsList"
        spacing: 4
        clip: true
        keyNavigationEnabled: true
        reuseItems: true
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Unified search results list")
        model: root.searchModel
        // qmllint disable unqualified
        delegate: UnifiedSearchResultListItem {
            width: unifiedSearchResultsListView.width
            isSearchInProgress: root.searchModel.isSearchInProgress
            currentFetchMoreInProgressProviderId: root.searchModel.currentFetchMoreInProgressProviderId
            fetchMoreTriggerClicked: root.searchModel.fetchMoreTriggerClicked
            resultClicked: root.searchModel.resultClicked
            ListView.onPooled: isPooled = true
            ListView.onReused: isPooled = false
        }
        section.property: "providerName"
        section.criteria: ViewSection.FullString
        section.delegate: UnifiedSearchResultSectionItem {
            width: unifiedSearchResultsListView.width
        }
        // qmllint enable unqualified
    }
}
