#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace TDC {

// Sends one action of a server notification (the action's verb to its link) and reports the
// server's answer: the reply text and its OCS status code, 0 when it carries none. A failed
// request reports too, after the job's networkError.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);
    const QUrl &link() const { return _link; }

    // The OCS status code of an XML reply, 0 when the text has none.
    static int replyStatusCode(const QString &replyText);

    void start() override;

signals:
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    QByteArray _verb;
    QUrl _link;
};

} // namespace TDC
