#include "appbar.h"

#include "registry.h"

#include <QtEndian>

namespace TDC::Platform {

Optional<TaskbarRect> taskbarRect()
{
    const auto key = Registry::openKey(HKEY_CURRENT_USER,
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3"), Registry::Access::Read);
    if (!key) {
        return {};
    }
    const auto settings = Registry::value(*key, QStringLiteral("Settings"));
    if (!settings || settings->type != REG_BINARY || settings->data.size() < 40) {
        return {};
    }
    const char *rect = settings->data.constData() + 24;
    return TaskbarRect { qFromLittleEndian<qint32>(rect), qFromLittleEndian<qint32>(rect + 4),
        qFromLittleEndian<qint32>(rect + 8), qFromLittleEndian<qint32>(rect + 12) };
}

} // namespace TDC::Platform
