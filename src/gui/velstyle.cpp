#include "velstyle.h"

#include "theme.h"

namespace TDC {

velStyle::velStyle(QStyle *base)
    : QProxyStyle(base)
{
}

void velStyle::polish(QPalette &palette)
{
    QProxyStyle::polish(palette);
    const auto link = Theme::getBackgroundAwareLinkColor(palette.color(QPalette::Base));
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
}

} // namespace TDC
