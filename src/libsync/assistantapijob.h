#pragma once

#include "tandrelsynclib.h"

#include "networkjobs.h"

namespace TDC {

// An OCS request whose body is a form, answered in JSON. The status code it reports is
// the OCS code of the body when there is one, else the HTTP status.
class TANDREL_SYNC_EXPORT AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT

public:
    using SimpleApiJob::SimpleApiJob;

    // The form as "application/x-www-form-urlencoded"; the HTTP trace keeps only its size,
    // since it carries the user's questions.
    void setFormBody(const QByteArray &form);

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace TDC
