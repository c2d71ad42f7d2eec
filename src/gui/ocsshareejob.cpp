#include "ocsshareejob.h"

namespace TDC {

OcsShareeJob::OcsShareeJob(const AccountPtr &account)
    : OcsJob(account, QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"))
{
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    emit shareeJobFinished(reply);
}

void OcsShareeJob::searchSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

} // namespace TDC
