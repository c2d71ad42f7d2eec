import QtQuick

import com.kelbrook.solvanekesh.desktopclient

// A date field: its text in the user's short date format, checked against optional bounds.
// The linter cannot follow aliases into the C++ backend's properties.
// qmllint disable alias
CRInputTextField {
    id: root

    signal userAcceptedDate

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs
    readonly property alias dateString: backend.dateString

    inputMethodHints: Qt.ImhDate
    validInput: backend.validDate
    text: backend.dateString

    onTextChanged: backend.dateString = root.text
    onAccepted: {
        backend.dateString = root.text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend

        // What the user types stays as typed; other changes of the date show in the text.
        onDateStringChanged: {
            if (!root.activeFocus) {
                root.text = backend.dateString;
            }
        }
    }
}
