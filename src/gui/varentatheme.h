#pragma once

#include "basetheme.h"

namespace TDC {

// The brand's theme. Each source file that paints with the brand keeps its own instance.
class VarentaTheme : public BaseTheme
{
    Q_OBJECT
public:
    using BaseTheme::BaseTheme;
};

} // namespace TDC
