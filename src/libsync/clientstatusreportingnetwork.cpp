/*
 * Turns the stored counts into one JSON report and sends it with PUT, driven by a timer that the
 * constructor starts. Each tick passes a chain of checks: no report on its way, a day since the
 * last one, and rows to send. The rows read for a report travel with its reply handler, and only
 * an answer accepted at network, HTTP and OCS level has those counts subtracted and the time
 * stored. Otherwise the database stays as it was, and a later tick tries again.
 */
#include "clientstatusreportingnetwork.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "networkjobs.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "cirrane.sync.clientstatusreportingnetwork", QtInfoMsg)

namespace {
    const QString sync_conflicts = QStringLiteral("sync_conflicts");
    const QString problems = QStringLiteral("problems");
    const QString virus_detected = QStringLiteral("virus_detected");
    const QString e2ee_errors = QStringLiteral("e2ee_errors");

    bool isAcceptedCode(int code)
    {
        // Reading a missing statuscode from the JSON gives 0, so an answer without one is accepted
        // too.
        return code == 0 || code == 200 || code == 201 || code == 204;
    }

    // Whether the request reached the server and was answered with a 2xx status.
    bool answeredWithSuccess(const QNetworkReply *reply)
    {
        if (!reply || reply->error() != QNetworkReply::NoError) {
            return false;
        }
        // Without an HTTP status the attribute is an invalid QVariant, which converts to 0 and
        // fails the range test.
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return httpStatus >= 200 && httpStatus < 300;
    }
} // namespace

ClientStatusReportingNetwork::ClientStatusReportingNetwork(
    Account *account, const std::shared_ptr<ClientStatusReportingDatabase> &database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    if (_isInitialized) {
        return;
    }
    // The first attempt comes one interval after construction, 120000 ms by default, not at once.
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

// prepareReport sums up the conflict, virus and encryption categories but lists problems by name,
// so the choice made here also sets how much detail is sent.
QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    switch (status) {
    case ClientStatusReportingStatus::DownloadError_ConflictCaseClash:
    case ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters:
        return sync_conflicts.toLatin1();
    case ClientStatusReportingStatus::DownloadError_ServerError:
    case ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure:
    case ClientStatusReportingStatus::UploadError_ServerError:
        return problems.toLatin1();
    case ClientStatusReportingStatus::UploadError_VirusDetected:
        return virus_detected.toLatin1();
    case ClientStatusReportingStatus::E2EeError_GeneralError:
        return e2ee_errors.toLatin1();
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork)
            << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }
    // The QPointer turns null by itself when the job is deleted, so no reply path has to reset it.
    if (_reportInFlight) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because one is on its way";
        return;
    }
    const quint64 lastSent = _database->getLastSentReportTimestamp();
    const auto now = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    // The interval is 86400000 ms. A stored time of 0 makes the report due at once; so does one
    // later than now, after the clock was set back, because the unsigned difference wraps round to
    // a huge number.
    if (now - lastSent < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }
    const QList<ClientStatusReportingRecord> records = _database->getClientStatusReportingRecords();
    const QVariantMap report = prepareReport(records);
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }
    if (!_account) {
        return;
    }

    auto *job = new JsonApiJob(_account->sharedFromThis(), QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics"));
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Verb::Put);
    // This object is the context: a reply that comes after it was destroyed goes nowhere.
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, records](const QJsonDocument &json, int statusCode) {
        if (!answeredWithSuccess(job->reply())) {
            // Nothing arrived, or an error status: the counts stay for the next attempt.
            qCInfo(lcClientStatusReportingNetwork) << "Client status report not delivered, status code:" << statusCode;
            return;
        }
        if (!isAcceptedCode(statusCode)) {
            return;
        }
        // OCS carries a status of its own in the body, so HTTP 200 with a statuscode of, say, 500
        // is still a refusal.
        const int codeFromJson =
            json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject()
                .value(QStringLiteral("statuscode")).toInt();
        if (!isAcceptedCode(codeFromJson)) {
            qCWarning(lcClientStatusReportingNetwork) << "Received error when sending client status report statusCode:"
                                                      << statusCode << "codeFromJson:" << codeFromJson;
            return;
        }
        // records is the copy captured at sending, so events counted while the reply was on its
        // way are not subtracted.
        reportToServerSentSuccessfully(records);
    });
    _reportInFlight = job;
    job->start();
}

QVariantMap ClientStatusReportingNetwork::prepareReport(const QList<ClientStatusReportingRecord> &records) const
{
    if (records.isEmpty()) {
        return {};
    }
    // All four categories are present even when they stay empty, so only a call without records
    // gives an empty report.
    QVariantMap report{{sync_conflicts, QVariantMap()},
                       {problems, QVariantMap()},
                       {virus_detected, QVariantMap()},
                       {e2ee_errors, QVariantMap()}};
    for (const ClientStatusReportingRecord &record : records) {
        const QString category =
            QString::fromLatin1(classifyStatus(static_cast<ClientStatusReportingStatus>(record._status)));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record._status;
            continue;
        }
        if (category == problems) {
            // value() returns a copy, so the changed map has to be inserted again to take effect.
            QVariantMap problemsObject = report.value(problems).toMap();
            problemsObject.insert(QString::fromLatin1(record._name),
                                  QVariantMap{{QStringLiteral("count"), record._count},
                                              {QStringLiteral("oldest"), record._lastOccurrence}});
            report.insert(problems, problemsObject);
            continue;
        }
        QVariantMap summary = report.value(category).toMap();
        // A missing count reads as 0. Two conflict kinds counted 2 and 3 times thus give
        // sync_conflicts a count of 5.
        summary.insert(QStringLiteral("count"), record._count + summary.value(QStringLiteral("count")).toULongLong());
        summary.insert(QStringLiteral("oldest"), record._lastOccurrence);
        report.insert(category, summary);
    }
    return report;
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &sent)
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    if (!_database->deleteSentClientStatusReportingRecords(sent)) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    // The time is stored even if the deletion failed, so the next report waits a day in either
    // case.
    _database->setLastSentReportTimestamp(static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()));
}

} // namespace TDC
