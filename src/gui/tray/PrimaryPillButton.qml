import QtQuick

import Style

// The main action of a row: a filled pill in the primary colour with white text.
PillButton {
    textColor: "white"
    backgroundColor: Style.velPillButtonPrimaryBackgroundColor
}
