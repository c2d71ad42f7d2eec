/*
 * Turns a user's online state into the theme's image, and into the API's words and back. Both word
 * functions search the one table below, so reading and writing a word cannot drift apart, and each
 * falls back to online. The rest of the object is plain storage without checks.
 */
#include "userstatus.h"

#include "theme.h"

#include <array>
#include <utility>

namespace TDC {

namespace {
    using OnlineStatus = UserStatus::OnlineStatus;

    // The words are lower case because onlineStatusFromWord lowers its input before comparing; a
    // capital here would never match.
    const std::array<std::pair<OnlineStatus, QLatin1String>, 6> words{{
        {OnlineStatus::Online, QLatin1String("online")},
        {OnlineStatus::DoNotDisturb, QLatin1String("dnd")},
        {OnlineStatus::Away, QLatin1String("away")},
        {OnlineStatus::Busy, QLatin1String("busy")},
        {OnlineStatus::Offline, QLatin1String("offline")},
        {OnlineStatus::Invisible, QLatin1String("invisible")},
    }};
} // namespace

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
                       bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    const Theme *theme = Theme::instance();
    switch (_state) {
    case OnlineStatus::Online:
        return theme->statusOnlineImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        break;
    }
    // Offline, Invisible and a value outside the enumeration end here.
    return theme->statusInvisibleImageSource();
}

UserStatus::OnlineStatus UserStatus::onlineStatusFromWord(const QString &word)
{
    // "DND" becomes "dnd" and yields DoNotDisturb.
    const QString lower = word.toLower();
    for (const auto &[status, text] : words) {
        if (lower == text) {
            return status;
        }
    }
    return OnlineStatus::Online;
}

QString UserStatus::onlineStatusWord(OnlineStatus status)
{
    for (const auto &[value, text] : words) {
        if (value == status) {
            return text;
        }
    }
    // Reached only by a value without a table row, such as a newly added state.
    return QStringLiteral("online");
}

} // namespace TDC
