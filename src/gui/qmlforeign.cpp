#include "qmlforeign.h"

#include <QJSEngine>

namespace TDC {

Theme *ThemeForeign::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(Theme::instance(), QJSEngine::CppOwnership);
    return Theme::instance();
}

} // namespace TDC
