#include "linkbutton.h"

#include "guiutility.h"
#include "theme.h"
#include "varentatheme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyleOptionFocusRect>

namespace TDC {

LinkButton::LinkButton(QWidget *parent)
    : QLabel(parent)
{
    customizeStyle();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LinkButton::customizeStyle()
{
    if (_busy) {
        return;
    }
    const QScopedValueRollback<bool> busy(_busy, true);
    static const VarentaTheme theme;
    const auto color = Theme::instance()->darkMode() ? QStringLiteral("#5FA8E0") : QStringLiteral("#02306A");
    const QString size = QString::number(theme.fontPixelSize()) + QStringLiteral("px");
    setStyleSheet(QStringLiteral("QLabel { color: %1; text-decoration: underline; font-size: %2; font-weight: %3; }")
                      .arg(color, size, QStringLiteral("600")));
}

void LinkButton::changeEvent(QEvent *event)
{
    if (Utility::windowChangeOf(event, this) == Utility::WindowChange::Styling) {
        customizeStyle();
    }
    QLabel::changeEvent(event);
}

void LinkButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
    QLabel::mousePressEvent(event);
}

void LinkButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit clicked();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void LinkButton::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QStyleOptionFocusRect option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace TDC
