/*
 * Switches currentUser between one lasting property map and null, then notifies QML.
 */
#include "usermodelstandin.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

namespace TDC::Test {

void UserModelStandIn::setCurrentUser(const QColor &accentColor, const QColor &headerColor)
{
    // The accent colour alone decides; an invalid header colour still leaves a user.
    _hasUser = accentColor.isValid();
    _user->insert(QStringLiteral("accentColor"), accentColor);
    _user->insert(QStringLiteral("headerColor"), headerColor);
    emit currentUserChanged();
}

UserModelStandIn *registerUserModelStandIn()
{
    static auto *model = [] {
        auto *standIn = new UserModelStandIn;
        // The static pointer must stay valid, so no QML engine may garbage-collect the object.
        QJSEngine::setObjectOwnership(standIn, QJSEngine::CppOwnership);
        qmlRegisterSingletonInstance("com.kelbrook.solvanekesh.desktopclient", 1, 0, "UserModel", standIn);
        return standIn;
    }();
    return model;
}

} // namespace TDC::Test
