#pragma once

#include "basetheme.h"

#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace TDC {

// The brand's theme: its logo and a green highlight. Each module that paints with the brand
// keeps its own instance; QML views share one as the singleton "DOZuzez".
class VarentaTheme : public TDC::BaseTheme // qualified, so that the QML type registration finds it
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DOZuzez)
    QML_SINGLETON
public:
    using BaseTheme::BaseTheme;

    // The instance of the QML views, for every engine; QML never deletes it.
    static VarentaTheme *create(QQmlEngine *, QJSEngine *);

    QString velHeaderLogoIcon() const override;
    QString velHeaderLogoIconThemed() const override;
    QString highlightColor() const override;
    QString iconDarkColor() const override;
    QString headerBannerColor() const override;
    QString buttonIconColor() const override;
};

} // namespace TDC
