#pragma once

#include "theme.h"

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

} // namespace TDC
