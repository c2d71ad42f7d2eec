#pragma once

#include "tandrelsynclib.h"

#include <cstdint>

namespace TDC {

class Account;

// The problems the client counts for the server's diagnostics report.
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

// Records the client's problems per account. The database and the report are not
// built yet: a status is logged and not stored.
class TANDREL_SYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);

    void reportClientStatus(ClientStatusReportingStatus status) const;

private:
    Account *_account;
};

} // namespace TDC
