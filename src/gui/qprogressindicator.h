#pragma once

#include <QColor>
#include <QWidget>

namespace TDC {

// A small spinner of twelve fading spokes that turns while something is busy.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    // The sizes the spokes are drawn with for a widget of a given size, in whole pixels.
    struct Geometry
    {
        int outerRadius = 0;
        int innerRadius = 0;
        int spokeLength = 0;
        int spokeWidth = 0;
        int cornerRadius = 0;
    };
    static Geometry geometryFor(const QSize &size);

    explicit QProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return _delay; }
    bool isAnimated() const { return _timerId != -1; }
    bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    const QColor &color() const { return _color; }
    // The rotation of the first spoke, in degrees.
    int angle() const { return _angle; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};

} // namespace TDC
