/*
 * Declares a widget that keeps its index, interval and direction as plain members, while the fade
 * lives in an animation that deletes itself when it ends. Captions and pictures sit in two lists
 * that grow and empty together, so one index serves both.
 */
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVariantAnimation;

namespace TDC {

// A painted strip of picture-and-caption slides, one shown at a time; a step slides the next one
// in with a cross-fade, and a timer can step on its own.
class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)
public:
    static constexpr int transitionDurationMs = 1000;
    // Pixels the slides travel sideways during a fade.
    static constexpr int slideDistance = 400;
    static constexpr int spacing = 45;

    explicit SlideShow(QWidget *parent = nullptr);

    void appendSlide(const QPixmap &pixmap, const QString &label);

    bool isActive() const { return _timer.isActive(); }
    int interval() const { return _interval; }
    void setInterval(int interval);
    int currentSlide() const { return _currentIndex; }
    // The QPointer turns null once the finished animation has deleted itself.
    bool isTransitionRunning() const { return !_animation.isNull(); }
    bool isReverse() const { return _reverse; }
    int slideCount() const { return _pixmaps.size(); }

    QSize sizeHint() const override;

public slots:
    void setCurrentSlide(int index);
    // An interval of 0 or less keeps the one already set.
    void startShow(int interval = 0);
    void stopShow();
    void nextSlide();
    void prevSlide();
    void reset();

signals:
    void clicked();
    void currentSlideChanged(int index);
    void intervalChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void drawSlide(QPainter *painter, int index);

    // The direction of the last step; when true, paintEvent moves the slides to the right.
    bool _reverse = false;
    int _interval = 3500;
    int _currentIndex = 0;
    // Where the mouse went down, to tell a click from a drag.
    QPoint _pressPoint;
    QBasicTimer _timer;
    QStringList _labels;
    QList<QPixmap> _pixmaps;
    QPointer<QVariantAnimation> _animation;
};

} // namespace TDC
