import QtQuick
import QtQuick.Controls

// A menu as wide as its widest item.
Menu {
    id: root

    width: {
        let result = 0;
        let padding = 0;
        for (let i = 0; i < root.count; ++i) {
            const item = root.itemAt(i);
            if (item) {
                result = Math.max(item.contentItem.implicitWidth, result);
                padding = Math.max(item.leftPadding + item.rightPadding, padding);
            }
        }
        return result + padding;
    }
}
