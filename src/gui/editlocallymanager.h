#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace TDC {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Opens server files for local editing from "varenta://open/<user id>/<path>?token=<token>"
// links: has the server confirm the token, then runs the job that syncs, locks and opens the
// file. Owns the running jobs, keyed by token.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);
    // A critical tray message, a warning box and a log line.
    static void showError(const QString &message, const QString &informativeText);

public slots:
    void handleRequest(const QUrl &url);

private slots:
    void verify(const TDC::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const TDC::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    explicit EditLocallyManager(QObject *parent = nullptr);

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

} // namespace TDC
