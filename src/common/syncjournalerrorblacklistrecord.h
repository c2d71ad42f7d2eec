#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QString>

namespace TDC {

// One entry of the journal's error blacklist: a path whose sync failed and that
// later runs skip for a while. The journal only stores what it is given; how
// long a path is skipped is the sync library's business.
class VOREL_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    // Stored as its integer value.
    enum Category {
        Normal = 0,
        // The failed request was answered with HTTP 507 (insufficient storage).
        InsufficientRemoteStorage = 1,
    };

    // Needs a path, an etag or modification time, and the time of the last try.
    bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    // Seconds since the epoch.
    qint64 _lastTryTime = 0;
    // Seconds during which the path is skipped after _lastTryTime.
    qint64 _ignoreDuration = 0;
    QString _file;
    // The destination when the failed operation was a rename.
    QString _renameTarget;
    QByteArray _requestId;
};

} // namespace TDC
