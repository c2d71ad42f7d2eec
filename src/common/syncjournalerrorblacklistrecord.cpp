/*
 * Tells usable blacklist entries from incomplete ones; zero or empty means unset.
 */
#include "syncjournalerrorblacklistrecord.h"

namespace TDC {

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_file.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace TDC
