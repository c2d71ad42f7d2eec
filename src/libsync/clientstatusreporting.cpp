/*
 * Counts a reported status into the account's database and keeps alive the sender that later takes
 * the counts out. The constructor creates the database first, because the sender shares it, and
 * sets the flag that lets reports through only after both say they are initialised. From then on a
 * report travels no further than the database; sending happens on the sender's own timer.
 */
#include "clientstatusreporting.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "cirrane.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int status = 0; status < static_cast<int>(ClientStatusReportingStatus::Count); ++status) {
        _statusStrings[status] = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
    }
    _database = std::make_shared<ClientStatusReportingDatabase>(account);
    if (!_database->isInitialized()) {
        return;
    }
    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    if (!_reporter->isInitialized()) {
        return;
    }
    _isInitialized = true;
}

// The sender goes first, so its timer stops before the database closes.
ClientStatusReporting::~ClientStatusReporting()
{
    _reporter.reset();
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }
    const auto number = static_cast<int>(status);
    // The unsigned cast folds both bounds into one comparison: -1 becomes 4294967295 and is
    // refused just as 7 is, so only 0 to 6 pass.
    if (static_cast<unsigned>(number) > static_cast<unsigned>(ClientStatusReportingStatus::UploadError_VirusDetected)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << number;
        return;
    }
    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(number);
    record._status = number;
    record._lastOccurrence = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

} // namespace TDC
