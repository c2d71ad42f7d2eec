#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QWidget;

// The steps of the screenshot drivers that run on real windows under a virtual X server: the
// mouse and keyboard come from xdotool, the screenshots from ImageMagick's import, and the first
// failed step ends the run with exit status 1.
namespace TDC::Test::Shots {

// The folder the screenshots go to.
void setOutFolder(const QString &folder);

// Starts the watchdog that ends the run when one step runs for longer than
// TDC_SHOTS_STEP_LIMIT seconds (default 120), naming the step: a click the window never got or
// a modal loop nobody answers then fails the run instead of holding its caller.
void startWatchdog();
// Names the step that is about to run, for the watchdog.
void step(const char *name);

[[noreturn]] void fail(const QString &what);
void check(bool condition, const QString &what);
// Runs a program; a non-zero exit fails the run.
void run(const QString &program, const QStringList &arguments);

void moveMouseTo(const QPoint &globalPoint, bool andClick);
// Moves the mouse to the middle of widget (or of rect inside it) and clicks there.
void click(QWidget *widget, QRect rect = {});
void hover(QWidget *widget, const QRect &rect);
void keys(const QStringList &arguments);

void waitFor(const std::function<bool()> &condition, const QString &what, int timeout = 30000);
// Runs action once condition holds, checked from a timer, so also inside the event loop of an
// open menu or modal dialog.
void whenReady(const std::function<bool()> &condition, const std::function<void()> &action);
// Runs action now and again every two seconds, from a timer, until condition holds or context
// is gone: pointer and key events sent to a menu are lost now and then on a loaded machine.
void repeatUntil(QObject *context, const std::function<bool()> &condition, const std::function<void()> &action);

void screenshot(const QString &name);
void showAt(QWidget *window, int x, int y);

} // namespace TDC::Test::Shots
