#include "qprogressindicator.h"

#include <QPainter>

#include <cmath>

namespace TDC {

namespace {
constexpr int spokeCount = 12;
constexpr int degreesPerTick = 360 / spokeCount;

// Halves away from zero, also below zero (qRound takes -0.5 to 0).
int roundHalfAway(double value)
{
    return static_cast<int>(std::lround(value));
}
} // namespace

QProgressIndicator::Geometry QProgressIndicator::geometryFor(const QSize &size)
{
    const int side = qMin(size.width(), size.height());
    Geometry geometry;
    geometry.outerRadius = roundHalfAway((side - 1) * 0.5);
    geometry.innerRadius = roundHalfAway((side - 1) * 0.5 * 0.38);
    geometry.spokeLength = geometry.outerRadius - geometry.innerRadius;
    geometry.spokeWidth = roundHalfAway(geometry.spokeLength * (side > 32 ? 0.23 : 0.35));
    geometry.cornerRadius = geometry.spokeWidth / 2;
    return geometry;
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QProgressIndicator::sizeHint() const
{
    return {20, 20};
}

int QProgressIndicator::heightForWidth(int width) const
{
    return width;
}

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    if (_timerId == -1) {
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1) {
        killTimer(_timerId);
    }
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    const bool running = _timerId != -1;
    if (running) {
        killTimer(_timerId);
    }
    _delay = delay;
    if (running) {
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent * /*event*/)
{
    _angle = (_angle + degreesPerTick) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent * /*event*/)
{
    if (!_displayedWhenStopped && !isAnimated()) {
        return;
    }
    const Geometry geometry = geometryFor(size());
    const int spokeX = roundHalfAway(-geometry.spokeWidth * 0.5);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < spokeCount; ++i) {
        QColor spokeColor = _color;
        spokeColor.setAlphaF(1.0f - float(i) / spokeCount);
        painter.setBrush(spokeColor);
        painter.save();
        painter.translate(rect().center());
        painter.rotate(_angle - degreesPerTick * i);
        painter.drawRoundedRect(spokeX, -geometry.outerRadius, geometry.spokeWidth, geometry.spokeLength,
                                geometry.cornerRadius, geometry.cornerRadius, Qt::AbsoluteSize);
        painter.restore();
    }
}

} // namespace TDC
