#pragma once

#include "pinstate.h"

#include <QUrl>

class QEvent;
class QWidget;

namespace TDC::Utility {

// Opens an http or https URL (the scheme in any case) in the default browser. False, with a
// warning, for an invalid URL, any other scheme or when the system fails to open it; with a
// parent a failure to open is also shown in a message box.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);

// Opens the default mail program on a new message with subject and body. False, with a warning,
// when the system fails to; with a parent the failure is also shown in a message box.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);

// True for a local file that the desktop's file handler would run rather than open: one marked
// executable (a program, a script), a desktop entry, or a program by its content type.
bool canRunProgram(const QString &path);

// Hands a local file or folder to the desktop's file handler; of a file that could run a program
// only its folder is shown: a file a server sent is never run by a click.
void openLocalFileOrItsFolder(const QString &path);

// What a window's change event means to the windows that follow the look and their activation:
// a palette, style or theme change asks for new styling; the window having become active asks
// for what waits on it (a login check, say).
enum class WindowChange { None, Styling, Activated };
WindowChange windowChangeOf(const QEvent *event, const QWidget *window);

// What a virtual file's availability and the two actions that change it are called in menus.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeUpSpaceActionText();

} // namespace TDC::Utility

namespace TDC {

// The name of a unified-search result type for log lines: "Default" (0), "FetchMoreTrigger" (1),
// empty for any other value.
QByteArray unifiedSearchResultTypeAsString(quint8 type);

} // namespace TDC
