#pragma once

#include "tandrelsynclib.h"

#include <QByteArray>

#include <cstdint>

namespace TDC {

// The problems the client counts for the server's diagnostics report. The numbers and
// names are stored in each account's database and sent to the server.
enum class ClientStatusReportingStatus : std::int32_t {
    DownloadError_ConflictCaseClash = 0,
    DownloadError_ConflictInvalidCharacters,
    DownloadError_ServerError,
    DownloadError_VirtualFileHydrationFailure,
    E2EeError_GeneralError,
    UploadError_ServerError,
    UploadError_VirusDetected,
    Count,
};

// One counted kind of event: a row of the account's database.
struct TANDREL_SYNC_EXPORT ClientStatusReportingRecord
{
    QByteArray _name;
    int _status = -1;
    quint64 _count = 1;
    quint64 _lastOccurrence = 0; // milliseconds since the epoch, UTC

    bool isValid() const;
};

// The stored and reported name of a status; empty for a number outside the seven.
TANDREL_SYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

} // namespace TDC
