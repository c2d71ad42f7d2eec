#include "qmlforeign.h"

#include <QJSEngine>

namespace TDC {

Theme *ThemeForeign::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(Theme::instance(), QJSEngine::CppOwnership);
    return Theme::instance();
}

VarentaTheme *BrandThemeForeign::create(QQmlEngine *, QJSEngine *)
{
    static VarentaTheme theme;
    QJSEngine::setObjectOwnership(&theme, QJSEngine::CppOwnership);
    return &theme;
}

} // namespace TDC
