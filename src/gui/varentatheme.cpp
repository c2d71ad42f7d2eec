/*
 * Returns fixed resource paths and colour codes for the brand, with a separate logo for dark mode.
 */
#include "varentatheme.h"

#include "theme.h"

#include <QJSEngine>

namespace TDC {

VarentaTheme *VarentaTheme::create(QQmlEngine *, QJSEngine *)
{
    static VarentaTheme theme;
    // The object is static, so an engine that took ownership and deleted it would free memory that
    // was never allocated with new.
    QJSEngine::setObjectOwnership(&theme, QJSEngine::CppOwnership);
    return &theme;
}

QString VarentaTheme::velHeaderLogoIcon() const
{
    return QStringLiteral("qrc:///client/theme/vel/vel-VARENTA-logo.svg");
}

QString VarentaTheme::velHeaderLogoIconThemed() const
{
    return Theme::instance()->darkMode() ? QStringLiteral("qrc:///client/theme/vel/vel-VARENTA-logo-dark.svg")
                                         : velHeaderLogoIcon();
}

QString VarentaTheme::highlightColor() const
{
    return QStringLiteral("#009850");
}

QString VarentaTheme::iconDarkColor() const
{
    return darkOrLight("#5FA8E0", "#003D8F");
}

QString VarentaTheme::headerBannerColor() const
{
    return trayBackgroundColor();
}

QString VarentaTheme::buttonIconColor() const
{
    return darkOrLight("#5FA8E0", "#003D8F");
}

} // namespace TDC
