#pragma once

#include "theme.h"
#include "userstatus.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace TDC {

// The QML name "Theme" of the sync library's theme, which links no Qt Qml. QML never creates
// or deletes it.
struct ThemeForeign
{
    Q_GADGET
    QML_FOREIGN(TDC::Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static Theme *create(QQmlEngine *, QJSEngine *);
};

// The online states of the sync library's user status for QML, as "UserStatus.Away" and so on.
namespace UserStatusForeign {
    Q_NAMESPACE
    QML_FOREIGN_NAMESPACE(TDC::UserStatus)
    QML_NAMED_ELEMENT(UserStatus)
} // namespace UserStatusForeign

} // namespace TDC
