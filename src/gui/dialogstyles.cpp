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

int fontPixelSize()
{
    return brandTheme().fontPixelSize();
}

QString labelFontStyleSheet()
{
    return brandTheme().fontStyleSheet(QStringLiteral("Segoe UI"),
                                       QString::number(fontPixelSize()) + QStringLiteral("px"),
                                       QStringLiteral("400"), textColor());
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
             QStringLiteral("400"), QStringLiteral("4px"), BaseTheme::darkOrLight("#5B7699", "#2E4360"),
             backgroundColor());
}

} // namespace TDC::DialogStyles
