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
constexpr int smallestMark = 8;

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
    return std::any_of(stops.cbegin(), stops.cend(), [radio](const QWidget *stop) {
        const auto *other = qobject_cast<const QRadioButton *>(stop);
        return other && other->autoExclusive() && other->parentWidget() == radio->parentWidget()
            && other->group() == radio->group();
    });
}
} // namespace

FocusWalk walkKeyboardFocus(QWidget *window)
{
    FocusWalk walk;
    // A text cursor that blinks would change pixels of its own.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const QString shots = qEnvironmentVariable("TDC_SCREENSHOT_DIR");
    int backJumps = 0;
    QRect previous;
    for (int press = 0; press < 100; ++press) {
        QWidget *from = QApplication::focusWidget();
        if (!from) {
            walk.faults << QStringLiteral("no focus after %1 presses").arg(press);
            break;
        }
        const QImage before = window->grab().toImage();
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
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
        const QRect area = areaIn(window, focused);
        if (!focused->isVisible() || focused->visibleRegion().isEmpty() || !window->rect().intersects(area)) {
            walk.faults << QStringLiteral("invisible stop: %1").arg(describe(focused));
            continue;
        }
        const QRect mark
            = changedBy3(before, after, area.adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin) & after.rect());
        if (mark.width() < std::min(smallestMark, area.width())
            || mark.height() < std::min(smallestMark, area.height())) {
            walk.faults << QStringLiteral("unmarked: %1 (%2x%3 changed 3:1)")
                               .arg(describe(focused))
                               .arg(mark.width())
                               .arg(mark.height());
        }
        // Up to a new column on the right is reading on; up and left starts the window again.
        if (previous.isValid() && area.bottom() < previous.top() && area.left() <= previous.left()) {
            ++backJumps;
        }
        previous = area;
    }
    QApplication::setCursorFlashTime(flashTime);
    if (backJumps > 1) {
        QStringList order;
        for (const QWidget *stop : std::as_const(walk.stops)) {
            order << describe(stop);
        }
        walk.faults << QStringLiteral("%1 jumps back up the window in one round: %2")
                           .arg(backJumps)
                           .arg(order.join(QStringLiteral(", ")));
    }
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!isControl(widget) || !widget->isVisible() || !widget->isEnabled() || walk.stops.contains(widget)
            || (widget->focusProxy() && walk.stops.contains(widget->focusProxy()))
            || reachedThroughGroup(widget, walk.stops)) {
            continue;
        }
        walk.faults << QStringLiteral("not reached: %1").arg(describe(widget));
    }
    return walk;
}

QuickFocusWalk walkKeyboardFocus(QQuickWindow *window)
{
    QuickFocusWalk walk;
    int backJumps = 0;
    QRectF previous;
    for (int press = 0; press < 100; ++press) {
        const QImage before = window->grabWindow();
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || walk.stops.contains(focused)) {
            break;
        }
        walk.stops << focused;
        QTest::qWait(50); // transitions of the focus look
        const QImage after = window->grabWindow();
        const QString name = QString::fromLatin1(focused->metaObject()->className()) + u' ' + focused->objectName();
        const QRectF area = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        if (!focused->isVisible() || area.isEmpty()
            || !QRectF(0, 0, window->width(), window->height()).intersects(area)) {
            walk.faults << QStringLiteral("invisible stop: %1").arg(name);
            continue;
        }
        const QRect pixels
            = area.toAlignedRect().adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin) & after.rect();
        const QRect mark = changedBy3(before, after, pixels);
        if (mark.width() < std::min<int>(smallestMark, area.width())
            || mark.height() < std::min<int>(smallestMark, area.height())) {
            walk.faults
                << QStringLiteral("unmarked: %1 (%2x%3 changed 3:1)").arg(name).arg(mark.width()).arg(mark.height());
        }
        if (previous.isValid() && area.bottom() < previous.top() && area.left() <= previous.left()) {
            ++backJumps;
        }
        previous = area;
    }
    if (backJumps > 1) {
        walk.faults << QStringLiteral("%1 jumps back up the window in one round").arg(backJumps);
    }
    return walk;
}

} // namespace TDC::Test
