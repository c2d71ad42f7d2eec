#include "updatechannel.h"

#include <array>
#include <utility>

namespace TDC {

namespace {
    constexpr std::array<std::pair<UpdateChannel::ChannelName, const char *>, 5> channelNames = {{
        {UpdateChannel::ChannelName::Invalid, "invalid"},
        {UpdateChannel::ChannelName::Daily, "daily"},
        {UpdateChannel::ChannelName::Beta, "beta"},
        {UpdateChannel::ChannelName::Stable, "stable"},
        {UpdateChannel::ChannelName::Enterprise, "enterprise"},
    }};
} // namespace

const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel UpdateChannel::fromString(const QString &name)
{
    for (const auto &[channelName, text] : channelNames) {
        if (name == QLatin1String(text)) {
            return UpdateChannel(channelName);
        }
    }
    return UpdateChannel(ChannelName::Invalid);
}

QString UpdateChannel::toString() const
{
    for (const auto &[channelName, text] : channelNames) {
        if (channelName == _channelName) {
            return QLatin1String(text);
        }
    }
    return {};
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    return a >= b ? a : b;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    static const UpdateChannel channel = Stable;
    return channel;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel = Enterprise;
    return channel;
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    static const QList<UpdateChannel> list{Stable, Beta, Daily};
    return list;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list{Stable, Enterprise};
    return list;
}

} // namespace TDC
