#include "systemerror.h"

#include <climits>
#include <cstring>

namespace TDC::Platform {

Optional<QString> systemMessage(long code)
{
    if (code < INT_MIN || code > INT_MAX) {
        return {};
    }
    // strerrordesc_np answers null for a code without a text, where strerror would make one up.
    const char *text = strerrordesc_np(static_cast<int>(code));
    if (!text) {
        return {};
    }
    return QString::fromLocal8Bit(text);
}

} // namespace TDC::Platform
