#pragma once

#include <QUrl>

class QWidget;

namespace TDC::Utility {

// Opens an http or https URL in the default browser. False, with a warning, for any other URL
// or when the system fails to open it; with a parent a failure is also shown in a message box.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);

} // namespace TDC::Utility
