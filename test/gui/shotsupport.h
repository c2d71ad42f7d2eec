#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The steps of the screenshot drivers that run on real windows under a virtual X server: the
// mouse and keyboard come from xdotool, the screenshots from ImageMagick's import, and the first
// failed step ends the run with exit status 1.
namespace TDC::Test::Shots {

// The folder the screenshots go to.
void setOutFolder(const QString &folder);

[[noreturn]] void fail(const QString &what);
void check(bool condition, const QString &what);
// Runs a program; a non-zero exit fails the run.
void run(const QString &program, const QStringList &arguments);

void moveMouseTo(const QPoint &globalPoint, bool andClick);
// Moves the mouse to the middle of widget (or of rect inside it) and clicks there.
void click(QWidget *widget, QRect rect = {});
void hover(QWidget *widget, const QRect &rect);
void keys(const QStringList &arguments);

void waitFor(const std::function<bool()> &condition, const QString &what, int timeout = 10000);
// Runs action once condition holds, checked from a timer, so also inside the event loop of an
// open menu or modal dialog.
void whenReady(const std::function<bool()> &condition, const std::function<void()> &action);

void screenshot(const QString &name);
void showAt(QWidget *window, int x, int y);

} // namespace TDC::Test::Shots
