#pragma once

#include <QLabel>

namespace TDC {

// A label that shortens its text to its width with the chosen elide mode. text() is what is
// shown; fullText() what was set. With more than one line allowed, the text is broken onto
// lines of the label's width (between words where it can, anywhere else) and shortened only
// when it does not fit on them.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &fullText() const { return _text; }
    void setElideMode(Qt::TextElideMode elideMode);
    Qt::TextElideMode elideMode() const { return _elideMode; }
    void setMaximumLineCount(int lines);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // text on lines of width, none past the maximum (a line that cannot hold one character is
    // given one anyway)
    QStringList wrapped(const QString &text, int width) const;
    QString shownText(int width) const;

    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
    int _maximumLineCount = 1;
};

} // namespace TDC
