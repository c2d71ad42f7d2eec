import QtQuick

// Puts a text on the system clipboard.
TextEdit {
    id: root

    function copyText(text) {
        root.text = text;
        root.selectAll();
        root.copy();
        root.text = "";
    }

    visible: false
    textFormat: TextEdit.PlainText
}
