#include "ocsnavigationappsjob.h"

namespace TDC {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account, QObject *parent)
    : OcsJob(account, QStringLiteral("ocs/v2.php/core/navigation/apps"), parent)
{
    addPassStatusCode(200);
    addPassStatusCode(304);
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::appsJobFinished);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb(QByteArrayLiteral("GET"));
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

} // namespace TDC
