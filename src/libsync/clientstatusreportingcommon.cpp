/*
 * Checks records before they are stored and turns status numbers into the names under which they
 * are counted.
 */
#include "clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "cirrane.sync.clientstatusreportingcommon", QtInfoMsg)

bool ClientStatusReportingRecord::isValid() const
{
    // A default-constructed record fails all three tests: status -1, no name, time 0.
    return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0;
}

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    switch (status) {
    case ClientStatusReportingStatus::DownloadError_ConflictCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case ClientStatusReportingStatus::DownloadError_ServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case ClientStatusReportingStatus::E2EeError_GeneralError:
        return QByteArrayLiteral("E2EeError.General");
    case ClientStatusReportingStatus::UploadError_ServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case ClientStatusReportingStatus::UploadError_VirusDetected:
        // This text starts with UploadResult, not with UploadError like the enumerator. The names
        // are the primary key of the stored rows and go into the stored hash, so changing one
        // makes the database drop its counts the next time it is opened.
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace TDC
