#include "velfileiconprovider.h"

#include "iconutils.h"
#include "theme.h"

#include <QFileInfo>
#include <QPixmap>

namespace TDC {

QIcon VelFileIconProvider::icon(const QFileInfo &info) const
{
    if (info.isDir()) {
        const QColor tint(Theme::instance()->darkMode() ? QStringLiteral("#5FA8E0") : QStringLiteral("#003D8F"));
        return QPixmap::fromImage(
            Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("vel/vel-folderIcon.svg"), tint, nullptr, {}));
    }
    if (info.suffix().isEmpty()) {
        return QIcon(Theme::themePrefix + QStringLiteral("vel/vel-file.svg"));
    }
    return QFileIconProvider::icon(info);
}

} // namespace TDC
