/*
 * Fits a label's text into its width by eliding it and, where more than one line is allowed, by
 * wrapping it. The full text stays in _text, and a resize has shownText() work out the visible
 * version from it, so widening the label brings back what a narrower width cut off. wrapped()
 * breaks the lines for the first try and for the shortened ones.
 */
#include "elidedlabel.h"

#include <QResizeEvent>
#include <QTextLayout>

namespace TDC {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

void ElidedLabel::setMaximumLineCount(int lines)
{
    _maximumLineCount = qMax(1, lines);
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Goes to the base class directly: the setText() of this class would overwrite the full text
    // in _text with the shortened one.
    QLabel::setText(shownText(event->size().width()));
}

QStringList ElidedLabel::wrapped(const QString &text, int width) const
{
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

QString ElidedLabel::shownText(int width) const
{
    if (_maximumLineCount == 1) {
        return fontMetrics().elidedText(_text, _elideMode, width);
    }
    // Text that wraps within the limit is kept whole. Otherwise, at width 100 with two lines, the
    // first try elides to 200 pixels and each further one to an average character less.
    QStringList lines = wrapped(_text, width);
    // Shortened to the room of all lines, less what breaking between words may leave empty at
    // their ends, until it fits.
    for (int room = width * _maximumLineCount; lines.size() > _maximumLineCount && _elideMode != Qt::ElideNone
         && room > 0;
         room -= fontMetrics().averageCharWidth()) {
        lines = wrapped(fontMetrics().elidedText(_text, _elideMode, room), width);
    }
    // The cut still matters for ElideNone, which skips the loop, and when the room runs out.
    return lines.mid(0, _maximumLineCount).join(QLatin1Char('\n'));
}

} // namespace TDC
