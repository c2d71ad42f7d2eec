#pragma once

#include "ocsjob.h"

namespace TDC {

// A search for the possible recipients of a share.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(const AccountPtr &account);

    void searchSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup);

signals:
    void shareeJobFinished(const QJsonDocument &reply);

private slots:
    void jobDone(const QJsonDocument &reply);
};

} // namespace TDC
