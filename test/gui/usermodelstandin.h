#pragma once

#include <QColor>
#include <QObject>
#include <QQmlPropertyMap>

namespace TDC::Test {

// Stands in for the tray's account model as QML reads it, "UserModel.currentUser" with its
// accentColor and headerColor, until the model itself exists. Registered as the QML singleton
// "UserModel" of the program's module by registerUserModelStandIn.
class UserModelStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser READ currentUser NOTIFY currentUserChanged)
public:
    QObject *currentUser() const { return _hasUser ? _user : nullptr; }
    // A current user with these colours, or none with invalid colours.
    void setCurrentUser(const QColor &accentColor, const QColor &headerColor);

signals:
    void currentUserChanged();

private:
    QQmlPropertyMap *_user = new QQmlPropertyMap(this);
    bool _hasUser = false;
};

// The one stand-in of the process, registered on the first call.
UserModelStandIn *registerUserModelStandIn();

} // namespace TDC::Test
