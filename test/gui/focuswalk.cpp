/*
 * Walks a window's keyboard focus with Tab and collects faults as text. Each press is bracketed by
 * two grabs of the window, and a judge compares them around the newly focused control, then tracks
 * the order of the stops. A walk ends when a stop repeats, the focus is lost or 100 presses are
 * done. The widget walk also looks for enabled, visible controls that Tab never reached; the Quick
 * walk does not.
 */
#include "focuswalk.h"

#include "guitestsupport.h"
#include "linkbutton.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

namespace TDC::Test {

namespace {
constexpr int ringMargin = 4; // a ring may lie just outside the control
// Least width and height in pixels of a focus mark; a control smaller than this needs a mark of
// its own size only.
constexpr int smallestMark = 8;

// Gives the class name, the object name and, if there is one, the text in quotes, as in:
// QPushButton okButton "OK".
QString describe(const QWidget *widget)
{
    const QString text = [widget] {
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            return button->text();
        }
        if (const auto *link = qobject_cast<const LinkButton *>(widget)) {
            return link->text();
        }
        return QString();
    }();
    return QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName()
        + (text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text));
}

QRect areaIn(const QWidget *window, const QWidget *widget)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The bounding box of the pixels of area that changed by 3:1 or more.
QRect changedBy3(const QImage &before, const QImage &after, const QRect &area)
{
    // Starts as a null rectangle, which uniting ignores, so no change gives a size of 0x0. As a
    // bounding box, a thin ring round a control counts with its full width and height, not its few
    // pixels.
    QRect changed;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3) {
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    return changed;
}

bool isControl(const QWidget *widget)
{
    if (qobject_cast<const QAbstractSpinBox *>(widget->parentWidget())
        || qobject_cast<const QComboBox *>(widget->parentWidget()) || qobject_cast<const QHeaderView *>(widget)) {
        return false; // the line edit inside: the box takes the focus; a view's header goes with it
    }
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const LinkButton *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget);
}
// Tab stops at one button of a group of exclusive radio buttons, the arrow keys move in it.
bool reachedThroughGroup(const QWidget *widget, const QList<QWidget *> &stops)
{
    const auto *radio = qobject_cast<const QRadioButton *>(widget);
    if (!radio || !radio->autoExclusive()) {
        return false;
    }
    // Buttons without a QButtonGroup all have a null group, so for them sharing a parent decides.
    return std::any_of(stops.cbegin(), stops.cend(), [radio](const QWidget *stop) {
        const auto *other = qobject_cast<const QRadioButton *>(stop);
        return other && other->autoExclusive() && other->parentWidget() == radio->parentWidget()
            && other->group() == radio->group();
    });
}

// Judges one stop after another: its mark, its visibility, and the order of the stops.
class StopJudge
{
public:
    // Keeps the pointer and appends to the list, which must outlive the judge.
    explicit StopJudge(QStringList *faults)
        : _faults(faults)
    {
    }

    // The stop named name that lies at area of the window, shown in after, before in before.
    void judge(const QString &name, bool shown, const QRect &area, const QImage &before, const QImage &after)
    {
        // A stop with nothing to see is left out of the order and of the list of names, so it
        // cannot cause a jump.
        if (!shown || area.isEmpty() || !after.rect().intersects(area)) {
            *_faults << QStringLiteral("invisible stop: %1").arg(name);
            return;
        }
        // The margin takes in a ring drawn outside the control; the cut with the image keeps pixel
        // reads inside it for controls at the window's edge.
        const QRect mark
            = changedBy3(before, after, area.adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin) & after.rect());
        if (mark.width() < std::min(smallestMark, area.width())
            || mark.height() < std::min(smallestMark, area.height())) {
            *_faults
                << QStringLiteral("unmarked: %1 (%2x%3 changed 3:1)").arg(name).arg(mark.width()).arg(mark.height());
        }
        // Up to a new column on the right is reading on; up and left starts the window again.
        if (_previous.isValid() && area.bottom() < _previous.top() && area.left() <= _previous.left()) {
            ++_backJumps;
        }
        _previous = area;
        _names << name;
    }

    // The order fault, and with any fault the stops in their order.
    void finish() const
    {
        // One jump is normal: the walk may begin in the middle of the window and wraps from its
        // last control to its first.
        if (_backJumps > 1) {
            *_faults << QStringLiteral("%1 jumps back up the window in one round").arg(_backJumps);
        }
        if (!_faults->isEmpty()) {
            *_faults << QStringLiteral("stops: %1").arg(_names.join(QStringLiteral(", ")));
        }
    }

private:
    QStringList *_faults;
    QStringList _names;
    QRect _previous;
    int _backJumps = 0;
};
} // namespace

FocusWalk walkKeyboardFocus(QWidget *window)
{
    FocusWalk walk;
    // The judge writes straight into the walk's faults, so its findings and those added below
    // share one list in order.
    StopJudge judge(&walk.faults);
    // A text cursor that blinks would change pixels of its own.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const QString shots = qEnvironmentVariable("TDC_SCREENSHOT_DIR");
    for (int press = 0; press < 100; ++press) {
        QWidget *from = QApplication::focusWidget();
        if (!from) {
            walk.faults << QStringLiteral("no focus after %1 presses").arg(press);
            break;
        }
        // Must be grabbed before the key press, while the previous control still has the focus;
        // the comparison needs the unfocused look of the next one.
        const QImage before = window->grab().toImage();
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        // The control focused at the start is not yet a stop, so it is judged too when Tab comes
        // round to it.
        if (!focused || walk.stops.contains(focused)) {
            break;
        }
        walk.stops << focused;
        const QImage after = window->grab().toImage();
        if (!shots.isEmpty()) {
            after.save(QStringLiteral("%1/focus-%2-%3.png")
                           .arg(shots, QString::fromLatin1(QTest::currentDataTag()))
                           .arg(press));
        }
        judge.judge(describe(focused), focused->isVisible() && !focused->visibleRegion().isEmpty(),
            areaIn(window, focused), before, after);
    }
    // The flash time belongs to the whole application; every way out of the loop passes here.
    QApplication::setCursorFlashTime(flashTime);
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // A control also counts as reached when its focus proxy was a stop, since the proxy takes
        // the focus in its place.
        if (!isControl(widget) || !widget->isVisible() || !widget->isEnabled() || walk.stops.contains(widget)
            || (widget->focusProxy() && walk.stops.contains(widget->focusProxy()))
            || reachedThroughGroup(widget, walk.stops)) {
            continue;
        }
        walk.faults << QStringLiteral("not reached: %1").arg(describe(widget));
    }
    // Comes after the search for unreached controls, so that those faults also bring the list of
    // stops.
    judge.finish();
    return walk;
}

// Here the key goes to the window, which passes it to its active item. Losing the focus item ends
// the walk without a fault of its own.
QuickFocusWalk walkKeyboardFocus(QQuickWindow *window)
{
    QuickFocusWalk walk;
    StopJudge judge(&walk.faults);
    for (int press = 0; press < 100; ++press) {
        const QImage before = window->grabWindow();
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || walk.stops.contains(focused)) {
            break;
        }
        walk.stops << focused;
        const QImage after = window->grabWindow();
        // Scene coordinates match the grabbed window; rounding outwards keeps partly covered edge
        // pixels in the area.
        const QRect area = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())).toAlignedRect();
        judge.judge(QString::fromLatin1(focused->metaObject()->className()) + u' ' + focused->objectName(),
            focused->isVisible(), area, before, after);
    }
    judge.finish();
    return walk;
}

} // namespace TDC::Test
