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
    // Whether two URLs name the same scheme, host and port (the scheme's default port when none
    // is given): only there do the account's credentials go.
    static bool sameOrigin(const QUrl &a, const QUrl &b);

    // Sends the request. An invalid link, or one outside the account's origin, is not sent: the
    // job logs a warning, reports an empty reply with code 0 and deletes itself.
    void start() override;

signals:
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    void refuse();

    QByteArray _verb;
    QUrl _link;
};

} // namespace TDC
