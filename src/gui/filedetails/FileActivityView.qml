import QtQuick

import com.kelbrook.solvanekesh.desktopclient

// The activity list of one file, for the file-details window.
ActivityList {
    id: root

    property alias localPath: fileActivityListModel.localPath
    property alias accountState: fileActivityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: fileActivityListModel
    }
}
