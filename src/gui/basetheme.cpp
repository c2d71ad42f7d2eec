#include "basetheme.h"

#include "theme.h"

namespace TDC {

BaseTheme::BaseTheme(QObject *parent)
    : QObject(parent)
{
    connect(Theme::instance(), &Theme::darkModeChanged, this, &BaseTheme::themeColorsChanged);
}

QString BaseTheme::defaultFontFamily() const
{
    return QStringLiteral("Segoe UI");
}

int BaseTheme::defaultFontPixelSize() const
{
    return 16;
}

int BaseTheme::defaultFontWeight() const
{
    return 400;
}

int BaseTheme::headingFontSize() const
{
    return 16;
}

QString BaseTheme::dialogBackgroundColour(bool dark)
{
    return dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF");
}

QString BaseTheme::infoTextColour(bool dark)
{
    return dark ? QStringLiteral("#D6E4F5") : QStringLiteral("#000000");
}

QString BaseTheme::fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &colour)
{
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3; color: %4; ").arg(family, size, weight, colour);
}

} // namespace TDC
