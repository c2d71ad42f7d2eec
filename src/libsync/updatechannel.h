#pragma once

#include "tandrelsynclib.h"

#include <QList>
#include <QString>

#include <compare>

namespace TDC {

// An update channel, ordered by stability: daily < beta < stable < enterprise, with
// invalid below all.
class TANDREL_SYNC_EXPORT UpdateChannel
{
public:
    enum class ChannelName : qint32 {
        Invalid = 0,
        Daily = 1,
        Beta = 2,
        Stable = 3,
        Enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    // The channel of that exact (case-sensitive) name; Invalid for any other text.
    static UpdateChannel fromString(const QString &name);
    // The channel's name; empty for a value outside the known channels.
    QString toString() const;
    ChannelName channelName() const { return _channelName; }
    bool isValid() const { return _channelName != ChannelName::Invalid; }

    friend std::strong_ordering operator<=>(const UpdateChannel &, const UpdateChannel &) = default;
    friend bool operator==(const UpdateChannel &, const UpdateChannel &) = default;

    // The first when it is at least as stable as the second, else the second.
    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static const UpdateChannel &defaultUpdateChannel();
    static const UpdateChannel &defaultEnterpriseChannel();
    // Stable, Beta, Daily.
    static const QList<UpdateChannel> &defaultUpdateChannelList();
    // Stable, Enterprise.
    static const QList<UpdateChannel> &enterpriseUpdateChannelsList();

private:
    explicit UpdateChannel(ChannelName channelName)
        : _channelName(channelName)
    {
    }

    ChannelName _channelName = ChannelName::Invalid;
};

} // namespace TDC
