#pragma once

#include "ocsjob.h"

namespace TDC {

// Fetches the apps of the server's navigation bar, with absolute links. A 304 answer (to an
// "If-None-Match" header) counts as success with an empty document.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsNavigationAppsJob(const AccountPtr &account, QObject *parent = nullptr);

    void getNavigationApps();

signals:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);
};

} // namespace TDC
