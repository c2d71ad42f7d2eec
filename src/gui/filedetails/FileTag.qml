import QtQuick

import com.kelbrook.solvanekesh.desktopclient
import Style

// One tag of a file: plain text in a rounded frame, elided at the right.
EnforcedPlainTextLabel {
    id: root

    elide: Text.ElideRight
    padding: Style.smallSpacing

    background: Rectangle {
        border.color: root.palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
        color: root.palette.base
    }
}
