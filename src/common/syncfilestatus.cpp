/*
 * Maps a status tag and the shared flag to the status word of the socket API.
 */
#include "syncfilestatus.h"

namespace TDC {

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case TagNone:
        // Returns at once, so the shared suffix is not added here.
        return QStringLiteral("NOP");
    case TagSyncing:
        word = QStringLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        word = QStringLiteral("IGNORE");
        break;
    case TagUpToDate:
        word = QStringLiteral("OK");
        break;
    case TagError:
        word = QStringLiteral("ERROR");
        break;
    }
    if (_shared) {
        word += QStringLiteral("+SWM");
    }
    return word;
}

} // namespace TDC
