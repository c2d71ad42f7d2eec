#pragma once

#include "pinstate.h"

#include <QUrl>

class QWidget;

namespace TDC::Utility {

// Opens an http or https URL in the default browser. False, with a warning, for any other URL
// or when the system fails to open it; with a parent a failure is also shown in a message box.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);

// Opens the default mail program on a new message with subject and body. False, with a warning,
// when the system fails to; with a parent the failure is also shown in a message box.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);

// What a virtual file's availability and the two actions that change it are called in menus.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeUpSpaceActionText();

} // namespace TDC::Utility
