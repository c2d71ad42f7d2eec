import QtQuick
import QtQuick.Controls

// A label that never interprets its text as markup.
Label {
    textFormat: Text.PlainText
}
