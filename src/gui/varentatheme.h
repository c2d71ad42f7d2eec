#pragma once

#include "basetheme.h"

namespace TDC {

// The brand's theme: its logo and a green highlight. Each module that paints with the brand
// keeps its own instance.
class VarentaTheme : public BaseTheme
{
    Q_OBJECT
public:
    using BaseTheme::BaseTheme;

    QString velHeaderLogoIcon() const override;
    QString velHeaderLogoIconThemed() const override;
    QString highlightColor() const override;
    QString iconDarkColor() const override;
    QString headerBannerColor() const override;
    QString buttonIconColor() const override;
};

} // namespace TDC
