import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.kelbrook.solvanekesh.desktopclient
import Style

// A file's details: icon, name, size and age, lock and tags in the header, and its sharing
// view below while the server offers sharing.
Page {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: StackView {}
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.crBlue

    property FileDetails fileDetails: FileDetails {
        id: fileDetails
        localPath: root.localPath
    }

    signal closeButtonClicked

    font.family: Style.velOpenSansRegular
    font.pixelSize: Style.velFontPixelSize
    font.weight: Style.velFontNormalWeight
    palette.windowText: Style.velTrayFontColor
    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: Style.velBackgroundColor
        visible: root.backgroundsVisible
    }

    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (page === Systray.FileDetailsPage.Sharing && !root.fileDetails.sharingAvailable) {
                return;
            }
            if (fileLocalPath === root.localPath && page === Systray.FileDetailsPage.Sharing) {
                swipeView.currentIndex = 0;
            }
        }
    }

    header: GridLayout {
        id: headerGrid

        readonly property bool showLock: root.fileDetails.lockExpireString !== ""
        readonly property bool showTags: root.fileDetails.fileTagModel !== null
                                         && root.fileDetails.fileTagModel.totalTags > 0

        columns: root.showCloseButton ? 3 : 2
        rows: 2 + (showLock ? 1 : 0) + (showTags ? 1 : 0)

        Image {
            id: fileIcon
            objectName: "fileIcon"

            Layout.rowSpan: headerGrid.rows
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.leftMargin: Style.velMediumMargin
            Layout.fillHeight: true

            verticalAlignment: Image.AlignVCenter
            horizontalAlignment: Image.AlignHCenter
            source: root.fileDetails.iconUrl
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "fileName"

            Layout.fillWidth: true
            Layout.rightMargin: Style.velFileDetailsHeaderModifier

            text: root.fileDetails.name
            font.pixelSize: Style.velFontPixelSizeTitle
            font.weight: Style.velFontBoldWeight
            wrapMode: Text.Wrap
        }

        IconButton {
            objectName: "closeButton"

            Layout.rowSpan: headerGrid.rows
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: width

            visible: root.showCloseButton
            iconSource: Style.velCloseColored
            toolTipText: qsTr("Dismiss")
            onClicked: root.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "sizeAndAge"

            Layout.fillWidth: true
            Layout.rightMargin: Style.velFileDetailsHeaderModifier

            text: `${root.fileDetails.sizeString}, ${root.fileDetails.lastChangedString}`
            font.pixelSize: Style.velFontHintPixelSize
            wrapMode: Text.Wrap
        }

        EnforcedPlainTextLabel {
            objectName: "lockText"

            Layout.fillWidth: true

            visible: headerGrid.showLock
            text: root.fileDetails.lockExpireString
            font.pixelSize: Style.velFontHintPixelSize
            color: root.palette.midlight
            wrapMode: Text.Wrap
        }

        Row {
            id: tagRow
            objectName: "tagRow"

            Layout.fillWidth: true

            visible: headerGrid.showTags
            spacing: Style.extraSmallSpacing

            Repeater {
                id: tagRepeater

                readonly property var fileTagModel: root.fileDetails.fileTagModel
                readonly property int maxTags: 3

                model: fileTagModel
                onModelChanged: if (fileTagModel) fileTagModel.maxTags = maxTags
                Component.onCompleted: if (fileTagModel) fileTagModel.maxTags = maxTags

                // The delegate sizes itself by the row around it.
                // qmllint disable unqualified
                delegate: FileTag {
                    required property string display

                    objectName: "fileTag"
                    width: Math.min(implicitWidth,
                                    (tagRow.width - tagRow.spacing - overflowTag.width) / tagRepeater.maxTags
                                    - tagRow.spacing)
                    text: display
                }
                // qmllint enable unqualified
            }

            FileTag {
                id: overflowTag
                objectName: "overflowTag"

                readonly property var fileTagModel: root.fileDetails.fileTagModel

                visible: fileTagModel !== null && fileTagModel.totalTags > fileTagModel.maxTags
                text: fileTagModel ? "+" + (fileTagModel.totalTags - fileTagModel.maxTags) : ""

                HoverHandler {
                    id: overflowHover
                }

                ToolTip {
                    id: overflowToolTip
                    objectName: "overflowToolTip"
                    visible: overflowHover.hovered
                    text: overflowTag.fileTagModel ? overflowTag.fileTagModel.overflowTagsString : ""

                    contentItem: EnforcedPlainTextLabel {
                        text: overflowToolTip.text
                        color: Style.velTrayFontColor
                    }
                    background: Rectangle {
                        color: Style.velBackgroundColor
                        border.color: Style.velBorderColor
                        border.width: 1
                        radius: 4
                    }
                }
            }
        }
    }

    SwipeView {
        id: swipeView
        objectName: "swipeView"

        anchors.fill: parent
        clip: true

        Loader {
            objectName: "shareViewLoader"

            active: root.fileDetails.sharingAvailable
            // qmllint disable unqualified
            sourceComponent: ShareView {
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
            // qmllint enable unqualified
        }
    }
}
