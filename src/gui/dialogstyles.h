#pragma once

#include <QString>

namespace TDC::DialogStyles {

// The text colour of the conflict dialogs: light on the dark background, black otherwise.
QString textColor();
// The background of the conflict dialogs and their prompts.
QString backgroundColor();
// The theme's font size in pixels.
int fontPixelSize();
// The labels' font in the text colour, at the theme's pixel size.
QString labelFontStyleSheet();
// A conflict dialog: background, text colour and the labels' font.
QString dialogStyleSheet();
// The name field of the rename dialogs.
QString lineEditStyleSheet();

} // namespace TDC::DialogStyles
