/*
 * Checks an edit-locally request here before the server is asked, then turns the server's answer
 * into one of two signals. start() tests the token's form, the path and the account in that order,
 * and the first that fails ends the request with an error signal. A request that passes all three
 * goes out as a POST, whose status code comes back to responseReceived(). Errors found here are
 * emitted inside start() itself, so receivers have to be connected before it is called.
 */
#include "editlocallyverificationjob.h"

#include "networkjobs.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "cirrane.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
                                                       const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

// Slashes inside the path are encoded too: "Docs/a b.txt" becomes "/Docs%2Fa%20b.txt". Encoding
// before the value enters the QUrlQuery keeps a "&" or "%" in a file name from being read as query
// syntax.
QString EditLocallyVerificationJob::encodedPathQueryValue(const QString &relPath)
{
    return QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(relPath));
}

bool EditLocallyVerificationJob::isTokenValid() const
{
    static const QRegularExpression tokenPattern(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !_token.isEmpty() && tokenPattern.match(_token).hasMatch();
}

// Works on a copy with a leading slash, so "a/b" and "/a/b" are judged alike. A path that cleaning
// would change is refused: "a//b", "a/./b" and "a/../b" all fail the comparison.
bool EditLocallyVerificationJob::isRelPathValid() const
{
    if (_relPath.isEmpty()) {
        return false;
    }
    const QString slashed = _relPath.startsWith(QLatin1Char('/')) ? _relPath : QLatin1Char('/') + _relPath;
    // Cleaning keeps a ".." that climbs above the root: such a segment is refused on its own.
    return slashed == QDir::cleanPath(slashed) && !slashed.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

void EditLocallyVerificationJob::start()
{
    // The token is a secret that opens the user's file: its length goes to the log, never the token.
    if (!isTokenValid()) {
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. "
                                                << "Token received was of length" << _token.size();
        emit error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid()) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        emit error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    // Has to come before the request is built, which dereferences the account state.
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        emit error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    const QString encodedToken = QString::fromLatin1(QUrl::toPercentEncoding(_token));
    auto *job = new SimpleApiJob(_accountState->account(),
                                 QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(encodedToken));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), encodedPathQueryValue(_relPath));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

// A status other than 200 ends as an error, even another success code such as 204.
void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    if (statusCode == 200) {
        emit finished();
        return;
    }
    emit error(tr("Could not start editing locally."),
               tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace TDC
