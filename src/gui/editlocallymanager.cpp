/*
 * Turns a request URL into two jobs that run one after the other: the first verifies the token,
 * and only its success starts the second, which opens the file. Both are kept alive by shared
 * pointers stored under the token and are let go when they report success or failure. The error
 * display here is also used by the opening job.
 */
#include "editlocallymanager.h"

#include "accountmanager.h"
#include "editlocallyjob.h"
#include "editlocallyverificationjob.h"
#include "systray.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "cirrane.gui.editlocallymanager", QtInfoMsg)

namespace {

// Jobs are released from inside their own signals: the deletion waits for the event loop.
template <typename Job>
QSharedPointer<Job> makeJob(Job *job)
{
    return QSharedPointer<Job>(job, &QObject::deleteLater);
}

} // namespace

EditLocallyManager *EditLocallyManager::instance()
{
    // Created on the first call and not destroyed here, so no destructor runs during static
    // teardown, when the application object is gone.
    static auto *manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyManager(QObject *parent)
    : QObject(parent)
{
}

// A path "/user@host/Docs/a.txt" yields the user "user@host" and the relative path "Docs/a.txt".
// Empty segments are skipped, so the result has no leading or trailing slash. With fewer than two
// segments all fields stay empty.
EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " + segments.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = segments.first();
    data.relPath = segments.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token"))) {
        data.token = query.queryItemValue(QStringLiteral("token"));
    } else {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    }
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    verify(AccountManager::instance()->accountFromUserId(data.userId), data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    Systray::instance()->createEditFileLocallyLoadingDialog(QString());
    const auto job = makeJob(new EditLocallyVerificationJob(accountState, relPath, token));
    _verificationJobs.insert(token, job);
    // Captures the token by value because it runs after verify has returned. It does not capture
    // the job, since a connection holding its own sender's shared pointer would keep that job
    // alive.
    const auto release = [this, token] {
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        _verificationJobs.remove(token);
    };
    connect(job.data(), &EditLocallyVerificationJob::error, this, [release] {
        release();
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, release, accountState, relPath, token] {
        // Release comes first: startSetup opens a loading dialog with the file name, which a later
        // release would close again.
        release();
        editLocally(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // A repeated request with the same token is ignored while its job is still running.
    if (_editLocallyJobs.contains(token)) {
        return;
    }
    // Only the length is logged, which keeps the token itself out of the log.
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath << "with a token of length"
                                  << token.size();
    const auto job = makeJob(new EditLocallyJob(accountState, relPath));
    _editLocallyJobs.insert(token, job);
    const auto release = [this, token] { _editLocallyJobs.remove(token); };
    // Stored and connected before startSetup, which can fail at once and emit error during the
    // call.
    connect(job.data(), &EditLocallyJob::error, this, release);
    connect(job.data(), &EditLocallyJob::finished, this, release);
    job->startSetup();
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    Systray::instance()->showMessage(message, informativeText, QSystemTrayIcon::Critical);
    // The box is not modal and deletes itself when closed, so this returns immediately and the
    // calling job can go on to emit its signal.
    auto *box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informativeText);
    box->setModal(false);
    box->show();
    box->activateWindow();
    box->raise();
    qCWarning(lcEditLocallyManager) << message << informativeText;
}

} // namespace TDC
