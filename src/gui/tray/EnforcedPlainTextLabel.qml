import QtQuick
import QtQuick.Controls

// A label that never reads its text as markup: texts from a server (status messages, names)
// are shown exactly as they are written.
Label {
    id: root

    function resetToPlainText() {
        if (root.textFormat === Text.PlainText) {
            return;
        }
        console.log("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
        root.textFormat = Text.PlainText;
    }

    textFormat: Text.PlainText
    onTextFormatChanged: root.resetToPlainText()
    Component.onCompleted: root.resetToPlainText()
}
