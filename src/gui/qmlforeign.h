#pragma once

#include "theme.h"
#include "varentatheme.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace TDC {

// The QML names of objects the program owns elsewhere. QML never creates or deletes them.

// "Theme": the sync library's theme, which links no Qt Qml.
struct ThemeForeign
{
    Q_GADGET
    QML_FOREIGN(TDC::Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static Theme *create(QQmlEngine *, QJSEngine *);
};

// "DOZuzez": the brand theme of the QML views, one object for every engine.
struct BrandThemeForeign
{
    Q_GADGET
    QML_FOREIGN(TDC::VarentaTheme)
    QML_NAMED_ELEMENT(DOZuzez)
    QML_SINGLETON
public:
    static VarentaTheme *create(QQmlEngine *, QJSEngine *);
};

} // namespace TDC
