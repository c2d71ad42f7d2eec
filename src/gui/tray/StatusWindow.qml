pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.kelbrook.solvanekesh.desktopclient

// The accounts and their connection state, or the note that none is set up yet.
ApplicationWindow {
    id: root

    required property AccountStatusModel accountModel

    minimumWidth: Math.max(layout.implicitWidth, metrics.height * 22) + 2 * metrics.height
    minimumHeight: layout.implicitHeight + 2 * metrics.height
    width: minimumWidth
    height: minimumHeight

    FontMetrics {
        id: metrics
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: metrics.height
        spacing: Math.round(metrics.height / 2)

        Label {
            Layout.fillWidth: true
            text: root.title
            font.bold: true
            font.pointSize: Math.round(metrics.font.pointSize * 1.3)
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }

        Label {
            Layout.fillWidth: true
            visible: root.accountModel.count === 0
            text: qsTr("No account is set up yet.")
            wrapMode: Text.Wrap
        }

        Repeater {
            model: root.accountModel

            delegate: ColumnLayout {
                id: row
                required property string accountName
                required property string stateText
                required property string connectionErrors

                Layout.fillWidth: true
                Accessible.role: Accessible.ListItem
                Accessible.name: row.accountName + ": " + row.stateText

                Label {
                    Layout.fillWidth: true
                    text: row.accountName
                    font.bold: true
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: row.stateText
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    visible: row.connectionErrors.length > 0
                    text: row.connectionErrors
                    wrapMode: Text.Wrap
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
