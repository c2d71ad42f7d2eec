/*
 * Underlines the label and shows a hand cursor while the mouse is over it, and on release opens
 * the URL before emitting clicked.
 */
#include "linklabel.h"

#include "guiutility.h"

namespace TDC {

void LinkLabel::enterEvent(QEnterEvent *event)
{
    setUnderlined(true);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    setUnderlined(false);
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (_url.isValid()) {
        Utility::openBrowser(_url);
    }
    // Emitted also when no valid URL is set.
    emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::setUnderlined(bool underlined)
{
    auto labelFont = font();
    labelFont.setUnderline(underlined);
    setFont(labelFont);
}

} // namespace TDC
