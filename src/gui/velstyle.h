#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QProxyStyle>

#include <memory>

class QFocusFrame;
class QLineEdit;
class QStyleOptionButton;

namespace TDC {

class PillButtonPainter;
class PushButtonPainter;

// The application's widget style: its base style with push buttons, check boxes and the pill
// button painted in the brand look, light or dark as the desktop is at each paint.
class velStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // The pill-shaped icon button, as control element and contents type.
    static constexpr auto CE_PillButton = ControlElement(CE_CustomBase + 1);
    static constexpr auto CT_PillButton = ContentsType(CT_CustomBase + 1);
    // The keyboard focus ring: its width, and its colour, one that stands out 3:1 on background,
    // or on each of backgrounds where the ring lies over several colours.
    static constexpr int focusRingWidth = 2;
    static QColor focusRingColor(const QPalette &palette, const QColor &background);
    static QColor focusRingColor(const QPalette &palette, const QList<QColor> &backgrounds);

    explicit velStyle(QStyle *base);
    ~velStyle() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    void polish(QPalette &palette) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
                           const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;

private:
    void drawCheckBox(const QStyleOption *option, QPainter *painter) const;
    static void drawFocusRing(const QRect &rect, const QColor &color, QPainter *painter);
    // The ring around a framed field: a line edit, a box, a list or text view.
    static void drawFrameRing(const QStyleOption *option, QPainter *painter);
    void drawPushButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    void drawPushButtonLabel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    void drawPillButton(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;

    void followStyledLineEdit(QLineEdit *edit);

    std::unique_ptr<PushButtonPainter> _pushButtonPainter;
    std::unique_ptr<PillButtonPainter> _pillButtonPainter;
    // The ring around the focused line edit whose style sheet draws its frame.
    QPointer<QFocusFrame> _focusFrame;
};

} // namespace TDC
