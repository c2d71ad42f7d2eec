/*
 * Gives push buttons their colours, label font, size and painted panel. A widget is first mapped
 * to a look by its property or object name, and buttonStyleFor turns that look into one shared,
 * immutable style object. The two painters keep no state: at each call they ask for that object
 * again and pick a colour by the state flags in the style option. Colours are fetched anew each
 * time, so a theme switch shows at the next repaint without any cache to clear. The painters
 * change only the option, font or painter they are handed, not the widget.
 */
#include "buttonstyle.h"

#include "basetheme.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVariant>

namespace TDC {

namespace {
    using DarkOrLight = QString (*)(const char *, const char *);
    // A short local name for the static theme function; its first argument is the dark theme's
    // colour, its second the light theme's.
    constexpr DarkOrLight darkOrLight = &BaseTheme::darkOrLight;

    // Draws the option's rectangle in the state's colours, rounded by radius.
    void drawPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget, qreal radius)
    {
        // applyStateColors replaces the pen and brush and antialiasing is switched on, so the
        // painter is saved here and restored below; otherwise these settings would leak into
        // whatever the caller draws next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        applyStateColors(option, painter, widget);
        // With Qt::AbsoluteSize the radius counts in the painter's units; a relative size would
        // read it as a percentage of the rectangle.
        painter->drawRoundedRect(option->rect, radius, radius, Qt::AbsoluteSize);
        painter->restore();
    }

    // Picks the size with the largest width; among equal widths the first one stays. An empty
    // list, or one without a positive width, gives the default QSize, which is invalid (-1 by -1).
    QSize widestSize(const QList<QSize> &sizes)
    {
        QSize widest;
        for (const auto &size : sizes) {
            // The default size has width -1, so without the test for a positive width an entry of
            // width 0 would win over it.
            if (size.width() > 0 && size.width() > widest.width()) {
                widest = size;
            }
        }
        return widest;
    }
} // namespace

ButtonStyle::ButtonStyle()
{
    // Registers the enum under its qualified name in Qt's meta-type system. It runs once for each
    // style object built; repeating the registration does no harm.
    qRegisterMetaType<ButtonStyleName>("TDC::ButtonStyleName");
}

QString PrimaryButtonStyle::backgroundColor() const
{
    return darkOrLight("#3D6BB0", "#0F6CBD");
}

QString PrimaryButtonStyle::borderColor() const
{
    // Same pair as the fill, so the outline is invisible in the normal state; hover, pressed and
    // disabled repeat this pattern. Change a fill and its border together.
    return darkOrLight("#3D6BB0", "#0F6CBD");
}

QString PrimaryButtonStyle::hoverBackgroundColor() const
{
    return darkOrLight("#4B7CC4", "#115EA3");
}

QString PrimaryButtonStyle::hoverBorderColor() const
{
    return darkOrLight("#4B7CC4", "#115EA3");
}

QString PrimaryButtonStyle::pressedBackgroundColor() const
{
    return darkOrLight("#2A4D82", "#0C3B5E");
}

QString PrimaryButtonStyle::pressedBorderColor() const
{
    return darkOrLight("#2A4D82", "#0C3B5E");
}

QString PrimaryButtonStyle::disabledBackgroundColor() const
{
    // The disabled fill, border and text pairs are the same in all three looks, so a disabled
    // button does not show which look it has.
    return darkOrLight("#33363C", "#F0F0F0");
}

QString PrimaryButtonStyle::disabledBorderColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString PrimaryButtonStyle::focusBackgroundColor() const
{
    // Same as the normal fill: focus is shown by the contrasting border alone.
    return darkOrLight("#3D6BB0", "#0F6CBD");
}

QString PrimaryButtonStyle::focusBorderColor() const
{
    return darkOrLight("#FFFFFF", "#000000");
}

QString PrimaryButtonStyle::disabledTextColor() const
{
    return darkOrLight("#5A5D63", "#BDBDBD");
}

QString PrimaryButtonStyle::textColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString PrimaryButtonStyle::iconColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString PrimaryButtonStyle::hoverIconColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString SecondaryButtonStyle::backgroundColor() const
{
    return darkOrLight("#2A2E35", "#FFFFFF");
}

QString SecondaryButtonStyle::borderColor() const
{
    // Unlike the primary look, the outline differs from the fill. It stays the same for hover and
    // pressed, where only the fill changes.
    return darkOrLight("#3D6BB0", "#D1D1D1");
}

QString SecondaryButtonStyle::hoverBackgroundColor() const
{
    return darkOrLight("#343841", "#F5F5F5");
}

QString SecondaryButtonStyle::hoverBorderColor() const
{
    return darkOrLight("#3D6BB0", "#D1D1D1");
}

QString SecondaryButtonStyle::pressedBackgroundColor() const
{
    return darkOrLight("#3D424D", "#E0E0E0");
}

QString SecondaryButtonStyle::pressedBorderColor() const
{
    return darkOrLight("#3D6BB0", "#D1D1D1");
}

QString SecondaryButtonStyle::disabledBackgroundColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString SecondaryButtonStyle::disabledBorderColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString SecondaryButtonStyle::focusBackgroundColor() const
{
    return darkOrLight("#2A2E35", "#FFFFFF");
}

QString SecondaryButtonStyle::focusBorderColor() const
{
    return darkOrLight("#FFFFFF", "#000000");
}

QString SecondaryButtonStyle::disabledTextColor() const
{
    return darkOrLight("#5A5D63", "#BDBDBD");
}

QString SecondaryButtonStyle::textColor() const
{
    return darkOrLight("#D6E4F5", "#000000");
}

QString SecondaryButtonStyle::iconColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString SecondaryButtonStyle::hoverIconColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString MoreOptionsButtonStyle::backgroundColor() const
{
    return darkOrLight("#1E2126", "#FFFFFF");
}

QString MoreOptionsButtonStyle::borderColor() const
{
    // Equal to the fill, so no outline is seen until the button has the focus.
    return darkOrLight("#1E2126", "#FFFFFF");
}

QString MoreOptionsButtonStyle::hoverBackgroundColor() const
{
    // dark enough for the white icon and the light label on it
    return darkOrLight("#2A62A8", "#1474C4");
}

QString MoreOptionsButtonStyle::hoverBorderColor() const
{
    return darkOrLight("#2A62A8", "#1474C4");
}

QString MoreOptionsButtonStyle::pressedBackgroundColor() const
{
    return darkOrLight("#123B85", "#0B2A63");
}

QString MoreOptionsButtonStyle::pressedBorderColor() const
{
    return darkOrLight("#123B85", "#0B2A63");
}

QString MoreOptionsButtonStyle::disabledBackgroundColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString MoreOptionsButtonStyle::disabledBorderColor() const
{
    return darkOrLight("#33363C", "#F0F0F0");
}

QString MoreOptionsButtonStyle::focusBackgroundColor() const
{
    return darkOrLight("#1E2126", "#FFFFFF");
}

QString MoreOptionsButtonStyle::focusBorderColor() const
{
    return darkOrLight("#FFFFFF", "#000000");
}

QString MoreOptionsButtonStyle::disabledTextColor() const
{
    return darkOrLight("#5A5D63", "#BDBDBD");
}

QString MoreOptionsButtonStyle::textColor() const
{
    return darkOrLight("#D6E4F5", "#000000");
}

QString MoreOptionsButtonStyle::iconColor() const
{
    // Used while the mouse is elsewhere, on the dark or white normal fill; hoverIconColor switches
    // to white because the hover fill turns blue.
    return darkOrLight("#5FA8E0", "#003D8F");
}

QString MoreOptionsButtonStyle::hoverIconColor() const
{
    return QStringLiteral("#FFFFFF");
}
const QMap<QString, ButtonStyleName> &buttonStyleByObjectName()
{
    // Built on the first call and shared afterwards. Further buttons that cannot be given a
    // property are added here by object name.
    static const QMap<QString, ButtonStyleName> map{{QStringLiteral("qt_wizard_finish"), ButtonStyleName::Primary}};
    return map;
}

ButtonStyleName buttonStyleNameFor(const QObject *widget)
{
    const auto property = widget->property("buttonStyle");
    // A property that was never set reads as an invalid variant. A set one wins over the object
    // name, so even a wizard's Finish button can be given another look.
    if (property.isValid()) {
        return property.value<ButtonStyleName>();
    }
    return buttonStyleByObjectName().value(widget->objectName(), ButtonStyleName::Secondary);
}

// The returned reference stays valid until the program's static objects are destroyed, because
// each style is a function-local static built on first use. Callers must not delete it.
const ButtonStyle &buttonStyleFor(const QObject *widget)
{
    if (!widget) {
        static const SecondaryButtonStyle secondary;
        return secondary;
    }
    switch (buttonStyleNameFor(widget)) {
    case ButtonStyleName::Primary: {
        static const PrimaryButtonStyle primary;
        return primary;
    }
    case ButtonStyleName::MoreOptions: {
        static const MoreOptionsButtonStyle moreOptions;
        return moreOptions;
    }
    default:
        // Secondary and values outside the enum both end here; the call with a null pointer takes
        // the first branch and returns, so the recursion is one level deep.
        return buttonStyleFor(nullptr);
    }
}

void applyStateColors(const QStyleOption *option, QPainter *painter, const QWidget *widget)
{
    const auto &style = buttonStyleFor(widget);
    const auto state = option->state;
    QString border;
    QString fill;
    // The order decides when several flags are set. A disabled button under the mouse gets the
    // disabled colours, and a focused button under the mouse gets the hover border, not the focus
    // border.
    if (!(state & QStyle::State_Enabled)) {
        border = style.disabledBorderColor();
        fill = style.disabledBackgroundColor();
    } else if (state & QStyle::State_Sunken) {
        border = style.pressedBorderColor();
        fill = style.pressedBackgroundColor();
    } else if (state & QStyle::State_MouseOver) {
        border = style.hoverBorderColor();
        fill = style.hoverBackgroundColor();
    } else if (state & QStyle::State_HasFocus) {
        border = style.focusBorderColor();
        fill = style.focusBackgroundColor();
    } else {
        border = style.borderColor();
        fill = style.backgroundColor();
    }
    painter->setPen(QPen(QColor(border), 1, Qt::SolidLine));
    painter->setBrush(QBrush(QColor(fill), Qt::SolidPattern));
}

void PushButtonPainter::drawBevel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    drawPanel(option, painter, widget, 4);
}

void PushButtonPainter::setLabelColor(QStyleOptionButton *option, const QWidget *widget) const
{
    const auto &style = buttonStyleFor(widget);
    const auto color = option->state & QStyle::State_Enabled ? style.textColor() : style.disabledTextColor();
    // Set for all colour groups, so the label has this colour whichever group the drawing code
    // reads, the disabled one included.
    option->palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(QColor(color), Qt::SolidPattern));
}

// sizeFromContents measures with this same font; a size or weight changed here changes the
// button's size as well.
void PushButtonPainter::setLabelFont(QFont *font) const
{
    font->setWeight(QFont::DemiBold);
    font->setPixelSize(16);
}

// With a widget the size comes from its text and contentsSize is ignored; without one contentsSize
// is used. Example: text of 60 by 20 with margin 8 gives 60 + 16 + 2 = 78, raised to the minimum
// width 80, and 20 + 16 + 2 = 38, below the maximum height 40.
QSize PushButtonPainter::sizeFromContents(const QStyleOption *, const QSize &contentsSize, const QWidget *widget, int margin) const
{
    auto width = contentsSize.width();
    auto height = contentsSize.height();
    if (widget) {
        // A copy, so the widget's own font stays as it is.
        auto font = widget->font();
        setLabelFont(&font);
        const auto *button = qobject_cast<const QPushButton *>(widget);
        auto text = button ? button->text() : QString();
        if (text.isEmpty()) {
            // Stands in for a missing label, so that a button without text still gets the height
            // of a text line.
            text = QStringLiteral("XXXX");
        }
        // With this flag the ampersand of a shortcut is not measured: "&Open" is as wide as
        // "Open".
        const auto measured = QFontMetrics(font).size(Qt::TextShowMnemonic, text);
        width = measured.width();
        height = qMax(measured.height(), 0);
    }
    return {qMax(80, width + 2 * margin + 2), qMin(40, height + 2 * margin + 2)};
}

void PillButtonPainter::drawBevel(const QStyleOptionButton *option, QPainter *painter, const QWidget *widget) const
{
    // Integer division: a height of 33 gives the radius 16.
    drawPanel(option, painter, widget, option->rect.height() / 2);
}

// Replaces the icon in the option by a one-colour copy before it is drawn. Pressed has no colour
// of its own: with the mouse over the button it uses the hover colour. Disabled borrows the text
// colour, as the looks define no disabled icon colour.
void PillButtonPainter::tintIcon(QStyleOptionButton *option, const QWidget *widget) const
{
    const auto &style = buttonStyleFor(widget);
    QString color;
    if (!(option->state & QStyle::State_Enabled)) {
        color = style.disabledTextColor();
    } else if (option->state & QStyle::State_MouseOver) {
        color = style.hoverIconColor();
    } else {
        color = style.iconColor();
    }
    // Takes the widest pixmap the icon offers, so that later scaling starts from the most detail.
    const auto size = widestSize(option->icon.availableSizes(QIcon::Normal, QIcon::Off));
    const auto pixmap = option->icon.pixmap(size, QIcon::Normal, QIcon::Off);
    option->icon = QIcon(tintedPixmap(pixmap, QColor(color)));
}

// Recolours a pixmap but keeps its shape: each pixel gets the given colour with the source's
// alpha, so half-transparent edges stay smooth. A null source gives a null pixmap.
QPixmap PillButtonPainter::tintedPixmap(const QPixmap &source, const QColor &color) const
{
    if (source.isNull()) {
        return {};
    }
    QPixmap tinted(source.size());
    // A new pixmap's content is undefined until it is filled.
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, source);
    // SourceIn multiplies the new colour by the alpha already in the pixmap, so the source must be
    // drawn first; transparent pixels stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    // Painting must be finished before the pixmap is handed out.
    painter.end();
    return tinted;
}

} // namespace TDC
