#pragma once

class QLabel;

namespace TDC {

// Styles label as a wizard error label (word wrap, keeps its room while hidden) and hides it.
void initErrorLabel(QLabel *errorLabel);

} // namespace TDC
