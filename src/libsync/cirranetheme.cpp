#include "cirranetheme.h"

namespace TDC {

CirraneTheme::CirraneTheme() = default;

QString CirraneTheme::wizardUrlHint() const
{
    // A public trial server that the setup wizard proposes.
    return QStringLiteral("https://try.cirrane.example");
}

} // namespace TDC
