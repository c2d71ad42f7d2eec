#pragma once

#include "theme.h"

namespace TDC {

// The product's branding: the theme that Theme::instance creates.
class TANDREL_SYNC_EXPORT CirraneTheme : public Theme
{
    Q_OBJECT
public:
    CirraneTheme();

    QString wizardUrlHint() const override;
};

} // namespace TDC
