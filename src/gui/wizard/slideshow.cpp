/*
 * Paints one slide at a time and cross-fades to another when the timer, a caller or the property
 * moves the index. Each step goes through setCurrentSlide, which stores the new index at once and
 * leaves the visible change to an animation; paintEvent reads that animation's time and end points
 * for as long as it exists. nextSlide and prevSlide set the direction themselves afterwards,
 * because comparing indexes misjudges a wrap-around.
 */
#include "slideshow.h"

#include "dialogstyles.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QVariantAnimation>

namespace TDC {

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setStyleSheet(DialogStyles::fontStyleSheet(28, QStringLiteral("400"), DialogStyles::textColor()));
}

void SlideShow::appendSlide(const QPixmap &pixmap, const QString &label)
{
    _labels.append(label);
    _pixmaps.append(pixmap);
    updateGeometry();
}

void SlideShow::setInterval(int interval)
{
    if (interval == _interval) {
        return;
    }
    _interval = interval;
    // A running timer keeps its old period until it is started again.
    if (_timer.isActive()) {
        _timer.start(_interval, this);
    }
    emit intervalChanged();
}

void SlideShow::setCurrentSlide(int index)
{
    if (index == _currentIndex) {
        return;
    }
    // While a transition runs, its animation is kept, and start() on a running one does nothing,
    // so only the end value changes and the fade goes on towards the new slide.
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(transitionDurationMs);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        _animation->setStartValue(_currentIndex);
        connect(_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&SlideShow::update));
    }
    _animation->setEndValue(index);
    _animation->start(QAbstractAnimation::DeleteWhenStopped);
    _reverse = index < _currentIndex;
    _currentIndex = index;
    if (_timer.isActive()) {
        _timer.start(_interval, this);
    }
    update();
    emit currentSlideChanged(index);
}

void SlideShow::startShow(int interval)
{
    if (interval > 0) {
        _interval = interval;
    }
    _timer.start(_interval, this);
}

void SlideShow::stopShow()
{
    _timer.stop();
}

void SlideShow::nextSlide()
{
    if (_pixmaps.isEmpty()) {
        return;
    }
    setCurrentSlide((_currentIndex + 1) % _pixmaps.size());
    // From the last of three slides the step gives (2 + 1) % 3 = 0, which setCurrentSlide takes
    // for a step back. update() only schedules a paint, so the flag is corrected before anything
    // is drawn.
    _reverse = false;
}

void SlideShow::prevSlide()
{
    if (_pixmaps.isEmpty()) {
        return;
    }
    // At index 0 of three slides this gives 3 - 1 = 2, the last one.
    setCurrentSlide((_currentIndex > 0 ? _currentIndex : _pixmaps.size()) - 1);
    _reverse = true;
}

void SlideShow::reset()
{
    stopShow();
    _pixmaps.clear();
    _labels.clear();
    updateGeometry();
    update();
}

// Pictures of 200x100 and 150x120 with a largest caption of 180x30 give a width of 200 and a
// height of 30 + 120 + 45 = 195.
QSize SlideShow::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    QSize labelSize(-1, -1);
    for (const QString &label : _labels) {
        const QSize size = metrics.boundingRect(rect(), Qt::TextWordWrap, label).size();
        labelSize = labelSize.expandedTo(size);
    }
    QSize pixmapSize(-1, -1);
    for (const QPixmap &pixmap : _pixmaps) {
        pixmapSize = pixmapSize.expandedTo(pixmap.size());
    }
    return { qMax(labelSize.width(), pixmapSize.width()), labelSize.height() + pixmapSize.height() + spacing };
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPoint = event->position().toPoint();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that moved as far as a drag, or a release during a transition, is no click.
    if (!_animation
        && QLineF(_pressPoint, event->position().toPoint()).length() < QGuiApplication::styleHints()->startDragDistance()) {
        emit clicked();
    }
}

void SlideShow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!_animation) {
        drawSlide(&painter, _currentIndex);
        return;
    }
    const int from = _animation->startValue().toInt();
    const int to = _animation->endValue().toInt();
    const qreal progress = _animation->easingCurve().valueForProgress(
        qreal(_animation->currentTime()) / _animation->duration());

    // Going forward at progress 0.25, the old slide is at -100 with opacity 0.75 and the new one
    // at 300 with opacity 0.25. restore() keeps the first shift out of the second.
    painter.save();
    painter.setOpacity(1 - progress);
    painter.translate((_reverse ? 1 : -1) * progress * slideDistance, 0);
    drawSlide(&painter, from);
    painter.restore();
    painter.setOpacity(progress);
    painter.translate((_reverse ? -1 : 1) * (1 - progress) * slideDistance, 0);
    drawSlide(&painter, to);
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _timer.timerId()) {
        nextSlide();
    }
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // value() gives an empty caption and a null picture for an index out of range, so an empty
    // show can still be painted.
    const QString label = _labels.value(index);
    const QPixmap pixmap = _pixmaps.value(index);
    const QRect labelRect = style()->itemTextRect(fontMetrics(), rect(), Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap,
                                                  isEnabled(), label);
    style()->drawItemText(painter, labelRect, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), label,
                          QPalette::WindowText);
    const QRect pixmapRect(0, 0, width(), labelRect.top() - spacing);
    style()->drawItemPixmap(painter, pixmapRect, Qt::AlignCenter, pixmap);
}

} // namespace TDC
