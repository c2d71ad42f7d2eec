/*
 * Draws push buttons, pill buttons, check boxes and focus rings itself and leaves the rest mainly
 * to the base style it wraps. Push and pill buttons go to two painter objects; the rings meet in
 * drawFocusRing() with a colour from focusRingColor(), picked for its contrast to the backgrounds
 * it touches. Rings mark focus that came by keyboard. An event filter, installed in polish() and
 * removed in unpolish(), covers what painting alone misses: frames that would not repaint and line
 * edits with a style sheet of their own.
 */
#include "velstyle.h"

#include "basetheme.h"
#include "buttonstyle.h"
#include "theme.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QEvent>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace TDC {

namespace {
    // The option as a push-button option, or none when it is of another kind.
    const QStyleOptionButton *buttonOption(const QStyleOption *option)
    {
        return qstyleoption_cast<const QStyleOptionButton *>(option);
    }

    // Gives 0 for black and 1 for white: each sRGB channel is made linear first, then weighted,
    // and the weights add up to 1. Alpha is ignored.
    double relativeLuminance(const QColor &color)
    {
        const auto channel
            = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        const auto rgb = color.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    }

    // Runs from 1 for equal colours to 21 for black and white, (1 + 0.05) / (0 + 0.05), whichever
    // colour comes first.
    double contrastRatio(const QColor &first, const QColor &second)
    {
        const double one = relativeLuminance(first);
        const double other = relativeLuminance(second);
        return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
    }

    // Whether option shows a focus that came by keyboard: a click marks nothing.
    bool keyboardFocused(const QStyleOption *option)
    {
        return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
    }

    // Framed views (lists, trees, tables, text views) repaint only their viewport when the focus
    // comes or goes; their frame shows the ring.
    bool isFramedView(const QObject *object)
    {
        return qobject_cast<const QAbstractScrollArea *>(object);
    }
} // namespace

velStyle::velStyle(QStyle *base)
    : QProxyStyle(base)
    , _pushButtonPainter(std::make_unique<PushButtonPainter>())
    , _pillButtonPainter(std::make_unique<PillButtonPainter>())
{
}

// The unique_ptr members need the complete painter types where they are destroyed, and those are
// known here.
velStyle::~velStyle() = default;

bool velStyle::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && isFramedView(watched)) {
        static_cast<QWidget *>(watched)->update();
    }
    // StyleChange counts too, because a field may get or lose its own style sheet while it has the
    // focus.
    if (auto *edit = qobject_cast<QLineEdit *>(watched);
        edit && (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::StyleChange)) {
        followStyledLineEdit(edit);
    }
    return QObject::eventFilter(watched, event);
}

void velStyle::followStyledLineEdit(QLineEdit *edit)
{
    // A style sheet of its own (a red border for a missing entry) draws the field's frame without
    // this style, so its ring is drawn around it.
    const bool wanted = edit->hasFocus() && !edit->styleSheet().isEmpty()
        && edit->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    if (wanted) {
        // One frame serves all line edits and is moved to the field that needs it; Qt has it
        // painted through CE_FocusFrame in drawControl().
        if (!_focusFrame) {
            _focusFrame = new QFocusFrame(edit);
        }
        _focusFrame->setWidget(edit);
    } else if (_focusFrame && _focusFrame->widget() == edit) {
        // Taken off only when it lies on this field. After the focus has moved from one styled
        // field to another, a late StyleChange of the first must not remove the ring of the
        // second.
        _focusFrame->setWidget(nullptr);
    }
}

void velStyle::polish(QWidget *widget)
{
    if (qobject_cast<QPushButton *>(widget) || qobject_cast<QCheckBox *>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
    }
    if (isFramedView(widget) || qobject_cast<QLineEdit *>(widget)) {
        // Polishing a widget again does not double the filter, as Qt moves an installed one
        // instead of adding it twice.
        widget->installEventFilter(this);
    }
    QProxyStyle::polish(widget);
}

void velStyle::unpolish(QWidget *widget)
{
    if (isFramedView(widget) || qobject_cast<QLineEdit *>(widget)) {
        widget->removeEventFilter(this);
    }
    QProxyStyle::unpolish(widget);
}

void velStyle::polish(QPalette &palette)
{
    // The base goes first; run last, it could put its own link colours over these.
    QProxyStyle::polish(palette);
    const auto link = Theme::getBackgroundAwareLinkColor(palette.color(QPalette::Base));
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
}

void velStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // Only where the focus came by keyboard: a click shows no rectangle.
        if (option->state & State_KeyboardFocusChange) {
            const auto *focus = qstyleoption_cast<const QStyleOptionFocusRect *>(option);
            // drawPushButton() passes the button's colour this way; an option that was given no
            // colour holds an invalid one.
            if (focus && focus->backgroundColor.isValid()) {
                drawFocusRing(option->rect, focusRingColor(option->palette, focus->backgroundColor), painter);
                return;
            }
            // A button drawn by a style sheet of its own passes no colour: its ring lies on the
            // button's colour and just beside it on the window's.
            QList<QColor> backgrounds { option->palette.color(QPalette::Window) };
            if (qobject_cast<const QPushButton *>(widget)) {
                backgrounds << QColor(buttonStyleFor(widget).backgroundColor());
            }
            drawFocusRing(option->rect, focusRingColor(option->palette, backgrounds), painter);
        }
        return;
    case PE_Frame:
    case PE_FrameLineEdit:
        // The ring is painted after the frame, or the frame's line would cover it. Other widgets
        // that use these elements get no ring here.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (keyboardFocused(option) && (isFramedView(widget) || qobject_cast<const QLineEdit *>(widget))) {
            drawFrameRing(option, painter);
        }
        return;
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorCheckBox:
        drawCheckBox(option, painter);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

QColor velStyle::focusRingColor(const QPalette &palette, const QColor &background)
{
    return focusRingColor(palette, QList<QColor> { background });
}

// Takes the first of three palette colours whose weakest contrast over all backgrounds is at least
// 3, so the ring shows on each side it touches. With a pure yellow Highlight on white the ratio is
// only about 1.07, so a black WindowText with 21 is chosen instead.
QColor velStyle::focusRingColor(const QPalette &palette, const QList<QColor> &backgrounds)
{
    constexpr double readable = 3;
    const auto weakest = [&backgrounds](const QColor &color) {
        // 21 is the highest ratio there is, so each background can only lower it; an empty list
        // would accept the first role.
        double lowest = 21;
        for (const auto &background : backgrounds) {
            lowest = std::min(lowest, contrastRatio(color, background));
        }
        return lowest;
    };
    for (const auto role : { QPalette::Highlight, QPalette::WindowText, QPalette::Text }) {
        if (weakest(palette.color(role)) >= readable) {
            return palette.color(role);
        }
    }
    // For a single background the better of black and white reaches at least about 4.58, the value
    // where both are equal. With several backgrounds even the better one may fall below 3 and is
    // still taken.
    return weakest(Qt::black) >= weakest(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

void velStyle::drawFrameRing(const QStyleOption *option, QPainter *painter)
{
    // The ring lies on the frame's line, between the window around and the field inside: it stands
    // out from all three (the base style draws the line in the window colour darkened by 140).
    const auto &palette = option->palette;
    const QColor window = palette.color(QPalette::Window);
    drawFocusRing(
        option->rect, focusRingColor(palette, { window, window.darker(140), palette.color(QPalette::Base) }), painter);
}

void velStyle::drawFocusRing(const QRect &rect, const QColor &color, QPainter *painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, focusRingWidth));
    painter->setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width would otherwise fall outside the rectangle
    // and could be clipped. Dividing by 2.0 keeps the fraction: a width of 3 would give 1.5.
    const qreal inset = focusRingWidth / 2.0;
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), 3, 3);
    painter->restore();
}

void velStyle::drawCheckBox(const QStyleOption *option, QPainter *painter) const
{
    const auto state = option->state;
    // State_NoChange is the partly checked state: filled like a checked box, but with a dash
    // instead of a tick.
    const bool marked = state & (State_On | State_NoChange);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(state & State_Enabled)) {
        painter->setOpacity(0.5);
    }
    // Half a pixel inwards puts a line one pixel wide on whole pixels. A 16 by 16 option that
    // starts at 0 gives a box of 15 by 15, from 0.5 to 15.5.
    const auto rect = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath box;
    box.addRoundedRect(rect, 3, 3);
    const bool dark = Theme::instance()->darkMode();
    if (marked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(dark ? "#3D6BB0" : "#0F6CBD"));
    } else {
        // In the 16-pixel example the border is 15 / 10 = 1.5 wide; it never gets thinner than 1.
        painter->setPen(QPen(QColor(dark ? "#3D6BB0" : "#D1D1D1"), qMax(1.0, rect.height() / 10), Qt::SolidLine,
                             Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QColor(dark ? "#1E2126" : "#FFFFFF"));
    }
    painter->drawPath(box);
    if (marked) {
        painter->setPen(QPen(QColor("#FFFFFF"), qMax(2, qRound(rect.height() / 7)), Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        if (state & State_NoChange) {
            const auto y = rect.center().y();
            painter->drawLine(QPointF(rect.left() + 0.25 * rect.width(), y), QPointF(rect.right() - 0.25 * rect.width(), y));
        } else {
            QPainterPath tick;
            // The y axis grows downwards, so the tick goes down to its lowest point and then up to
            // the right: about (3.8, 8), (6.8, 12.2) and (12.5, 4.25) in the 16-pixel example.
            tick.moveTo(rect.left() + 0.22 * rect.width(), rect.center().y());
            tick.lineTo(rect.left() + 0.42 * rect.width(), rect.bottom() - 0.22 * rect.height());
            tick.lineTo(rect.right() - 0.2 * rect.width(), rect.top() + 0.25 * rect.height());
            painter->drawPath(tick);
        }
    }
    painter->restore();
}

void velStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    if (element == CE_FocusFrame) {
        // A QFocusFrame lies around its field, so its ring has to stand out from the window's
        // colour.
        drawFocusRing(option->rect, focusRingColor(option->palette, option->palette.color(QPalette::Window)), painter);
        return;
    }
    const bool ownElement = element == CE_PushButton || element == CE_PushButtonBevel
        || element == CE_PushButtonLabel || element == CE_PillButton;
    if (!ownElement) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto *button = buttonOption(option);
    if (!button) {
        return;
    }
    switch (element) {
    case CE_PushButton:
        drawPushButton(button, painter, widget);
        break;
    case CE_PushButtonBevel:
        _pushButtonPainter->drawBevel(button, painter, widget);
        break;
    case CE_PushButtonLabel:
        drawPushButtonLabel(button, painter, widget);
        break;
    default:
        drawPillButton(button, painter, widget);
    }
}

void velStyle::drawPushButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    // The parts go through proxy() so that a style wrapped around this one can replace them;
    // otherwise they come back to drawControl().
    proxy()->drawControl(CE_PushButtonBevel, option, painter, widget);
    auto label = *option;
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
    if (option->state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the fields of the QStyleOption base, state among them: drawPrimitive() looks
        // for the keyboard flag there and draws nothing after a click.
        focus.QStyleOption::operator=(*option);
        focus.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
        // The ring lies on the button's own colour, which may be the window's highlight.
        focus.backgroundColor = QColor(buttonStyleFor(widget).backgroundColor());
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

void velStyle::drawPushButtonLabel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    auto label = *option;
    _pushButtonPainter->setLabelColor(&label, widget);
    painter->save();
    auto font = painter->font();
    _pushButtonPainter->setLabelFont(&font);
    painter->setFont(font);
    // Called on QCommonStyle directly, past the base style, which could draw the label in its own
    // way.
    QCommonStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
    painter->restore();
}

void velStyle::drawPillButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    _pillButtonPainter->drawBevel(option, painter, widget);
    auto label = *option;
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    _pillButtonPainter->tintIcon(&label, widget);
    QCommonStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}

QRect velStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    return QProxyStyle::subElementRect(element, option, widget);
}

void velStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if ((control == CC_ComboBox || control == CC_SpinBox) && keyboardFocused(option)) {
        // Painted last, since the base style draws the whole control, frame included.
        drawFrameRing(option, painter);
    }
}

int velStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ButtonMargin:
        return 16;
    // A pressed button keeps its label in place.
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    // The focus frame reaches beyond its field by the ring's width, so the ring lies just outside
    // and covers no text.
    case PM_FocusFrameHMargin:
    case PM_FocusFrameVMargin:
        return focusRingWidth;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize velStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
                                 const QWidget *widget) const
{
    if (buttonOption(option)) {
        if (type == CT_PushButton) {
            return _pushButtonPainter->sizeFromContents(option, contentsSize, widget, pixelMetric(PM_ButtonMargin));
        }
        if (type == CT_PillButton) {
            // CT_PillButton is no contents type of Qt's own, so the base style is asked for the
            // size of a tool button instead.
            return baseStyle()->sizeFromContents(CT_ToolButton, option, contentsSize, widget);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

int velStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace TDC
