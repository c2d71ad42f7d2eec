#include "usermodel.h"

#include <QJSEngine>

namespace TDC {

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel; // lives as long as the process, like the tray
    return model;
}

UserModel *UserModel::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

} // namespace TDC
