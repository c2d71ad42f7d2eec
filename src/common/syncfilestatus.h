#pragma once

#include "vorelexport.h"

#include <QMetaType>
#include <QString>

namespace TDC {

// The state of a synced file or folder as Explorer and the virtual-files plug-ins
// see it, plus whether the item is shared.
class VOREL_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag : qint32 {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2,
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    {
    }

    // Replaces the tag; the shared flag stays.
    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }

    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    // The status word of the socket API: "NOP", "SYNC", "IGNORE", "OK" or "ERROR",
    // with "+SWM" when shared (never after "NOP").
    QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b) = default;

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::SyncFileStatus)
