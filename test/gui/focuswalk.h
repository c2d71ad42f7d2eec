#pragma once

#include <QList>
#include <QStringList>

class QQuickItem;
class QQuickWindow;
class QWidget;

namespace TDC::Test {

// What a keyboard user meets pressing Tab through a window, once round: every control the focus
// stops at, in order, and what is wrong on the way.
struct FocusWalk
{
    QList<QWidget *> stops;
    // A stop that changes no area of at least 8 pixels each way by 3:1 (a text cursor alone is no
    // mark), one that is hidden or outside the window, more than one jump back up and to the left
    // in the round (one is the start again), and each control a person can press or type into that no Tab reaches; with
    // any of these, last, the stops in their order.
    QStringList faults;
};

// Presses Tab in window, shown and active, until the focus comes back to a control it reached.
FocusWalk walkKeyboardFocus(QWidget *window);

// The same for a QML window: every item Tab gives the active focus to must be marked 3:1, be
// visible, and the walk goes down the window once. (Items no Tab reaches are not looked for.)
struct QuickFocusWalk
{
    QList<QQuickItem *> stops;
    QStringList faults;
};
QuickFocusWalk walkKeyboardFocus(QQuickWindow *window);

} // namespace TDC::Test
