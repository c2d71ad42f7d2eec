#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QColor;
class QFont;
class QPainter;
class QPixmap;
class QSize;
class QStyleOption;
class QStyleOptionButton;
class QWidget;

namespace TDC {

// The namespace meta-object that makes the look's key names known (the namespace TDC has its
// meta-object in the lower library already).
namespace ButtonStyleNames {
    Q_NAMESPACE
    // The look of a push button of the widget dialogs, stored in the button's "buttonStyle"
    // property: a number or one of the key names.
    enum class ButtonStyleName { Primary = 0, Secondary = 1, MoreOptions = 2 };
    Q_ENUM_NS(ButtonStyleName)
} // namespace ButtonStyleNames
using ButtonStyleNames::ButtonStyleName;

// The colours of one push-button look, each a dark/light pair resolved at every call.
class ButtonStyle
{
public:
    virtual QString backgroundColor() const = 0;
    virtual QString borderColor() const = 0;
    virtual QString hoverBackgroundColor() const = 0;
    virtual QString hoverBorderColor() const = 0;
    virtual QString pressedBackgroundColor() const = 0;
    virtual QString pressedBorderColor() const = 0;
    virtual QString disabledBackgroundColor() const = 0;
    virtual QString disabledBorderColor() const = 0;
    virtual QString focusBackgroundColor() const = 0;
    virtual QString focusBorderColor() const = 0;
    virtual QString disabledTextColor() const = 0;
    virtual QString textColor() const = 0;
    virtual QString iconColor() const = 0;
    virtual QString hoverIconColor() const = 0;

protected:
    ButtonStyle();
    ~ButtonStyle() = default;
};

// The accent-blue button of a dialog's main action.
class PrimaryButtonStyle : public ButtonStyle
{
public:
    QString backgroundColor() const override;
    QString borderColor() const override;
    QString hoverBackgroundColor() const override;
    QString hoverBorderColor() const override;
    QString pressedBackgroundColor() const override;
    QString pressedBorderColor() const override;
    QString disabledBackgroundColor() const override;
    QString disabledBorderColor() const override;
    QString focusBackgroundColor() const override;
    QString focusBorderColor() const override;
    QString disabledTextColor() const override;
    QString textColor() const override;
    QString iconColor() const override;
    QString hoverIconColor() const override;
};

// The default look: a plain fill with a thin outline.
class SecondaryButtonStyle : public ButtonStyle
{
public:
    QString backgroundColor() const override;
    QString borderColor() const override;
    QString hoverBackgroundColor() const override;
    QString hoverBorderColor() const override;
    QString pressedBackgroundColor() const override;
    QString pressedBorderColor() const override;
    QString disabledBackgroundColor() const override;
    QString disabledBorderColor() const override;
    QString focusBackgroundColor() const override;
    QString focusBorderColor() const override;
    QString disabledTextColor() const override;
    QString textColor() const override;
    QString iconColor() const override;
    QString hoverIconColor() const override;
};

// An icon button that blends into the dialog until the mouse is over it.
class MoreOptionsButtonStyle : public ButtonStyle
{
public:
    QString backgroundColor() const override;
    QString borderColor() const override;
    QString hoverBackgroundColor() const override;
    QString hoverBorderColor() const override;
    QString pressedBackgroundColor() const override;
    QString pressedBorderColor() const override;
    QString disabledBackgroundColor() const override;
    QString disabledBorderColor() const override;
    QString focusBackgroundColor() const override;
    QString focusBorderColor() const override;
    QString disabledTextColor() const override;
    QString textColor() const override;
    QString iconColor() const override;
    QString hoverIconColor() const override;
};

// Looks by object name, for buttons that Qt makes: a wizard's Finish button is Primary.
const QMap<QString, ButtonStyleName> &buttonStyleByObjectName();
// The widget's look: its "buttonStyle" property, else its object name, else Secondary.
ButtonStyleName buttonStyleNameFor(const QObject *widget);
// The one style object of the widget's look; Secondary without a widget.
const ButtonStyle &buttonStyleFor(const QObject *widget);
// Pen and brush by state: disabled, pressed, hover, focus, normal, the first that matches.
void applyStateColors(const QStyleOption *option, QPainter *painter, const QWidget *widget);

// Paints push buttons in their look: a rounded panel, the label colour and font, the size rule.
class PushButtonPainter
{
public:
    void drawBevel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    void setLabelColor(QStyleOptionButton *option, const QWidget *widget) const;
    void setLabelFont(QFont *font) const;
    QSize sizeFromContents(const QStyleOption *option, const QSize &contentsSize, const QWidget *widget, int margin) const;
};

// Paints the pill-shaped icon button: a panel rounded by half its height and a tinted icon.
class PillButtonPainter
{
public:
    void drawBevel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const;
    void tintIcon(QStyleOptionButton *option, const QWidget *widget) const;
    QPixmap tintedPixmap(const QPixmap &source, const QColor &color) const;
};

} // namespace TDC
