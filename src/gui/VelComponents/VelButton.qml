import QtQuick
import QtQuick.Controls

import Style

// A plain button with the keyboard focus ring, drawn just inside its edge in the button's own
// text colour: that stands out from the button whatever lies around it (a window, a picture).
Button {
    id: root

    FocusRing {
        shown: root.visualFocus
        gap: -Style.thickBorderWidth
        ringColor: root.palette.buttonText
        radius: 2
    }
}
