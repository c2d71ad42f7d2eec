#include "dialogstyles.h"

#include "varentatheme.h"

namespace TDC::DialogStyles {

namespace {
    const VarentaTheme &brandTheme()
    {
        static const VarentaTheme theme;
        return theme;
    }
} // namespace

QString textColor()
{
    return BaseTheme::darkOrLight("#D6E4F5", "#000000");
}

QString backgroundColor()
{
    return BaseTheme::darkOrLight("#1E2126", "#FFFFFF");
}

QString accentColor()
{
    return BaseTheme::darkOrLight("#5FA8E0", "#104996");
}

QString inputBorderColor()
{
    return BaseTheme::darkOrLight("#5B7699", "#2E4360");
}

int fontPixelSize()
{
    return brandTheme().fontPixelSize();
}

QString fontStyleSheet(int pixelSize, const QString &weight, const QString &color)
{
    return brandTheme().fontStyleSheet(
        QStringLiteral("Segoe UI"), QString::number(pixelSize) + QStringLiteral("px"), weight, color);
}

QString labelFontStyleSheet()
{
    return fontStyleSheet(fontPixelSize(), QStringLiteral("400"), textColor());
}

QString dialogStyleSheet()
{
    return QStringLiteral("QDialog {background-color: %1; color: %2;} QLabel{ %3;}")
        .arg(backgroundColor(), textColor(), labelFontStyleSheet());
}

QString lineEditStyleSheet()
{
    return QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px "
                          "solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; "
                          "background: %7; ")
        .arg(textColor(), QStringLiteral("Segoe UI"), QString::number(fontPixelSize()) + QStringLiteral("px"),
            QStringLiteral("400"), QStringLiteral("4px"), inputBorderColor(), backgroundColor());
}

} // namespace TDC::DialogStyles
