/*
 * Renames a clashing file on the server through a chain of WebDAV requests in which each reply
 * slot starts the next step. The permission check is a chain of its own: one PROPFIND on the
 * present server file, whose answer becomes the allowed flag and the error text. The rename asks
 * first whether the new path is taken, then whether the source is there, and only then sends the
 * MOVE; after a success the journal record and the local copy are cleared away. Both chains build
 * their paths from the folder paths given at construction.
 */
#include "caseclashconflictsolver.h"

#include "account.h"
#include "davnamespaces.h"
#include "filesystembase.h"
#include "networkjobs.h"
#include "propagateremotemove.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "cirrane.sync.caseclash.solver", QtInfoMsg)

namespace {
    // Gives 0 without a reply and also when no HTTP response came, because an unset attribute
    // converts to 0. A broken connection is therefore never mistaken for a 404 or a 412.
    int httpStatusOf(const QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
} // namespace

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                                                 const QString &remotePath, const QString &localPath,
                                                 AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _serverAccount(std::move(account))
    , _clashTargetPath(targetFilePath)
    , _conflictCopyPath(conflictFilePath)
    , _folderRemotePath(remotePath)
    , _folderLocalPath(localPath)
    , _journalDb(journal)
{
}

// The two parts are joined without a separator, so a remote folder other than "/" has to end in a
// slash: "/Docs/" and "a/b.txt" give "/Docs/a/b.txt". For the root folder the name is returned
// alone, as "a/b.txt".
QString CaseClashConflictSolver::remoteNewFilename() const
{
    const QString result =
        _folderRemotePath == QLatin1String("/") ? _requestedName : _folderRemotePath + _requestedName;
    qCDebug(lcCaseClashConflictSolver) << result << _folderRemotePath << _requestedName;
    return result;
}

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    // Cuts by length without comparing the text, so the target has to lie below the local folder:
    // "/data/sync/a/B.txt" with the folder "/data/sync/" leaves "a/B.txt". Without the folder's
    // final slash the rest starts with one, and the callers' cleanPath folds the doubled slash.
    const QString rest = _clashTargetPath.mid(_folderLocalPath.size());
    const QString result = _folderRemotePath == QLatin1String("/") ? rest : _folderRemotePath + rest;
    qCDebug(lcCaseClashConflictSolver) << result << _folderRemotePath << _requestedName;
    return result;
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_serverAccount, QDir::cleanPath(remoteTargetFilePath()), this);
    job->setProperties({QByteArray(davNamespaceTd) + ":permissions", QByteArray(davNamespaceCr) + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Both PROPFIND outcomes end here; reply is null after a success. Reported permissions must
// include rename and move together. Without that property, an error other than 404 refuses, and a
// connection that never got an HTTP answer shows as error 0. A 404, or an answer that lacks the
// property, goes on to the name check.
void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    const auto permissionsKey = QStringLiteral("permissions");
    if (values.contains(permissionsKey)) {
        const auto permissions = RemotePermissions::fromServerString(
            values.value(permissionsKey).toString(), RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
        if (!permissions.hasPermission(RemotePermissions::PermRename)
            || !permissions.hasPermission(RemotePermissions::PermMove)) {
            refuse(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatusOf(reply) != 404) {
        refuse(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }
    _renameAllowed = true;
    emit allowedToRenameChanged();
    // Only the last path component is examined: "a/ b.txt" is checked as " b.txt". Until
    // solveConflict has stored a name the string is empty and passes.
    processLeadingOrTrailingSpacesError(_requestedName.section(QLatin1Char('/'), -1));
}

// Sets the allowed flag in both directions, so it may run only once the permissions have passed;
// called earlier, it would overwrite a refusal. Only the space character counts, and a name made
// of a single space is both leading and trailing.
void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading || trailing) {
        if (leading && trailing) {
            setErrorText(tr("Filename contains leading and trailing spaces."));
        } else if (leading) {
            setErrorText(tr("Filename contains leading spaces."));
        } else {
            setErrorText(tr("Filename contains trailing spaces."));
        }
        _renameAllowed = false;
    } else {
        _renameAllowed = true;
    }
    emit allowedToRenameChanged();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Kept in a member because the later slots build the destination from it again; it has to stay
    // the same until the running rename has ended.
    _requestedName = newFilename;
    auto *job = new PropfindJob(_serverAccount, QDir::cleanPath(remoteNewFilename()), this);
    // The meaning of the signals is turned round here: a successful lookup means that the name is
    // taken, and only the error path can continue the rename.
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    refuse(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only the server's word that nothing is there makes the name free: after any other
    // failure the rename could replace a file nobody has seen.
    if (httpStatusOf(reply) != 404) {
        qCWarning(lcCaseClashConflictSolver) << "could not check whether" << _requestedName << "exists:"
                                             << (reply ? reply->errorString() : QString());
        setErrorText(tr("Could not rename file. Please make sure you are connected to the server."));
        emit failed();
        return;
    }
    // The new name is free; now the source must prove to exist, so this time a successful lookup
    // continues and an error stops.
    auto *job = new PropfindJob(_serverAccount, QDir::cleanPath(remoteTargetFilePath()), this);
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

// Any failed lookup of the source ends here, not just a 404, as no move is sent for a source that
// was not confirmed.
void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    emit failed();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    // The source stays relative to the DAV root and is joined to the URL below, while the
    // destination carries the root's own path too: "/dav/u1" and "/Docs/b.txt" give
    // "/dav/u1/Docs/b.txt" after cleaning. The root's path is taken decoded to match the file
    // name, which is not percent-encoded either.
    const QString source = QDir::cleanPath(remoteTargetFilePath());
    const QString destination =
        QDir::cleanPath(_serverAccount->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;
    // "Overwrite: F": a file that appeared under the new name since the check stays.
    auto *job = new MoveJob(_serverAccount, Utility::concatUrlPath(_serverAccount->davUrl(), source), destination,
                            {{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}, this);
    connect(job, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->start();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // Relies on sender(), so this slot works only when a MoveJob's signal invokes it; a direct
    // call has no job and counts as a failure.
    auto *job = qobject_cast<MoveJob *>(sender());
    QNetworkReply *reply = job ? job->reply() : nullptr;
    if (!reply || reply->error() != QNetworkReply::NoError) {
        // 412 is the server's answer to "Overwrite: F" when the destination exists, so the user is
        // asked for another name instead of being told to check the connection.
        if (httpStatusOf(reply) == 412) {
            refuse(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
            return;
        }
        setErrorText(tr("Could not rename file. Please make sure you are connected to the server."));
        emit failed();
        return;
    }
    // Runs before done is emitted, so that listeners find the record already removed.
    forgetConflictCopy();
    emit done();
}

// The record is kept under the clash copy's path in the sync folder. The copy itself may
// hold edits the user made: it goes to the trash, and stays where it is when it cannot.
void CaseClashConflictSolver::forgetConflictCopy()
{
    // Example: the folder "/data/sync" and the copy "/data/sync/a/b.txt" give the key "a/b.txt".
    const QString recordPath = QDir(_folderLocalPath).relativeFilePath(_conflictCopyPath);
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << recordPath;
    _journalDb->deleteCaseClashConflictByPathRecord(recordPath);
    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictCopyPath;
    QString error;
    // A failure is only logged: by now the server rename has succeeded and the record is deleted,
    // so done still follows.
    if (!FileSystem::moveToTrash(_conflictCopyPath, &error)) {
        qCWarning(lcCaseClashConflictSolver) << "could not move" << _conflictCopyPath << "to the trash, left in place:"
                                             << error;
    }
}

// Ends an attempt through the two properties alone, with neither done nor failed. The flag is
// announced before the text changes, so a listener to the first signal still reads the previous
// text.
void CaseClashConflictSolver::refuse(const QString &errorText)
{
    _renameAllowed = false;
    emit allowedToRenameChanged();
    setErrorText(errorText);
}

void CaseClashConflictSolver::setErrorText(const QString &errorText)
{
    _errorText = errorText;
    // Emitted even when the text is unchanged, so a repeated refusal is announced again.
    emit errorStringChanged();
}

} // namespace TDC
