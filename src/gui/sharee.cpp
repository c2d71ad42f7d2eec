/*
 * Holds a recipient's name, kind and icon, and builds the label and the icon URL shown for it. The
 * coloured URL is derived from the plain one and the desktop's scheme, and stays empty until
 * colouring is switched on.
 */
#include "sharee.h"

#include "theme.h"

namespace TDC {

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // The fixed colour segment is dropped so that updateIconUrlColoured() can append a colour
        // of its own: "a.svg/black" is kept as "a.svg" and later ends in "a.svg/#000000".
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColor = QStringLiteral("black");
    }
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    _displayName = displayName;
}

void Sharee::setType(Type type)
{
    _type = type;
}

void Sharee::setUseColouredIcon(bool useColouredIcon)
{
    if (_useColouredIcon == useColouredIcon) {
        return;
    }
    _useColouredIcon = useColouredIcon;
    updateIconUrlColoured();
}

bool Sharee::updateIconUrlColoured()
{
    if (_iconUrl.isEmpty() || !_useColouredIcon) {
        return false;
    }
    _iconColor = Theme::instance()->darkMode() ? QStringLiteral("#D6E4F5") : QStringLiteral("#000000");
    const QString coloured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColor;
    // Compared before it is stored, so a second call under the same scheme returns false.
    const bool changed = coloured != _iconUrlColoured;
    _iconUrlColoured = coloured;
    return changed;
}

} // namespace TDC
