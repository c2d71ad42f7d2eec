/*
 * Sends a LOCK or UNLOCK request for one file and brings the local state in line with the answer.
 * The request is built in start, which asks the journal whether the server knows the file by a
 * mangled name; finished then sorts the outcome by HTTP status. For success, 423 and 412 it calls
 * handleReply, which parses the XML body into the members, checks them and updates the journal
 * row. The outcome is reported by one signal, with or without an error. The body can be read from
 * the reply only once, so handleReply must not run twice for a job.
 */
#include "lockfilejobs.h"

#include "filesystembase.h"
#include "httplogger.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace TDC {

Q_LOGGING_CATEGORY(lcLockFileJob, "cirrane.sync.networkjob.lockfile", QtInfoMsg)

using SyncFileItemEnums::LockOwnerType;
using SyncFileItemEnums::LockStatus;

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
                         const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
                         const QString &etag, LockStatus requestedLockState, LockOwnerType lockOwnerType,
                         QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(etag)
{
    // relativePath yields no leading slash, so the folder needs a trailing one before handleReply
    // joins the two.
    if (!_localSyncPath.endsWith(QLatin1Char('/'))) {
        _localSyncPath += QLatin1Char('/');
    }
}

// Cuts off the folder prefix to get the journal's key: with the folder /Docs/ (6 characters),
// /Docs/a/b.txt becomes a/b.txt. The path must therefore begin with that folder, slash included.
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    // Only the request uses the mangled name. path() stays as it is, because relativePath, and
    // with it the journal lookup in handleReply, is cut from it.
    QString requestPath = path();
    SyncJournalFileRecord record;
    if (_journal && _journal->getFileRecord(relativePath(), &record) && record.isValid()
        && record.isE2eEncrypted()) {
        requestPath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << requestPath;
    }
    qCInfo(lcLockFileJob) << "start with path:" << requestPath << "lock state:" << int(_requestedLockState)
                          << "lock owner type:" << int(_requestedLockOwnerType);

    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    // The type is sent only when the server announces support for it; for an owner type other than
    // these two the header is left out.
    if (account()->capabilities().filesLockTypeAvailable()) {
        if (_requestedLockOwnerType == LockOwnerType::UserLock) {
            request.setRawHeader("X-User-Lock-Type", "0");
        } else if (_requestedLockOwnerType == LockOwnerType::TokenLock) {
            request.setRawHeader("X-User-Lock-Type", "2");
        }
    }

    QByteArray verb = "UNLOCK";
    if (_requestedLockState == LockStatus::LockedItem) {
        verb = "LOCK";
        // If-Match ties the lock to the version known here: when the server's file has another
        // etag, the answer is 412 and no lock is taken. The quotes are added here, so the etag
        // must be passed without them.
        request.setRawHeader("If-Match", '"' + _existingEtag.toLatin1() + '"');
    }
    sendRequest(verb, makeDavUrl(requestPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << int(_requestedLockState) << int(_requestedLockOwnerType);
        finishSuccessfully(handleReply());
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error()
                          << HttpLogger::redactSecrets(reply()->errorString()) << int(_requestedLockState)
                          << int(_requestedLockOwnerType) << _existingEtag;
    if (httpErrorCode == 423) {
        // A refused request still updates the journal, so the other holder's lock becomes known
        // locally. The name reported is the person's for a user lock and the editor's otherwise.
        const SyncJournalFileRecord record = handleReply().record;
        const SyncJournalFileLockInfo &lock = record._lockstate;
        const bool userLock = lock._lockOwnerType == static_cast<qint64>(LockOwnerType::UserLock);
        emit finishedWithError(423, QString(), userLock ? lock._lockOwnerDisplayName : lock._lockOwnerEditor);
    } else if (httpErrorCode == 412) {
        // The result is kept for finishSuccessfully, since a second handleReply would find the
        // body already consumed.
        const HandledReply handled = handleReply();
        if (_requestedLockState == LockStatus::UnlockedItem && !handled.record._lockstate._locked) {
            // Already unlocked on the server.
            finishSuccessfully(handled);
        } else {
            emit finishedWithError(412, reply()->errorString(), QString());
        }
    } else {
        emit finishedWithError(httpErrorCode, reply()->errorString(), QString());
    }
    return true;
}

void LockFileJob::finishSuccessfully(const HandledReply &handled)
{
    // Code 0 means that no HTTP status applies. A request that got no HTTP answer also reports 0,
    // so only the text tells the two apart.
    if (!handled.journalError.isEmpty()) {
        emit finishedWithError(0, handled.journalError, QString());
        return;
    }
    emit finishedWithoutError();
}

// Starts from an unlocked state, so lock elements missing from the body read as no lock. Element
// names are compared without their namespace prefix, and malformed XML ends the loop with the
// values read so far.
void LockFileJob::parseReplyBody(const QByteArray &body)
{
    _lockStatus = 0;
    _lockOwnerType = 0;
    _lockOwnerDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();

    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QString name = reader.name().toString();
        if (name == QLatin1String("lock")) {
            const QString text = reader.readElementText();
            bool ok = false;
            const int status = text.toInt(&ok);
            if (!text.isEmpty() && ok) {
                _lockStatus = status;
            }
        } else if (name == QLatin1String("lock-owner-type")) {
            _lockOwnerType = reader.readElementText().toInt();
        } else if (name == QLatin1String("lock-owner-displayname")) {
            _lockOwnerDisplayName = reader.readElementText();
        } else if (name == QLatin1String("lock-owner")) {
            _userId = reader.readElementText();
        } else if (name == QLatin1String("lock-time") || name == QLatin1String("lock-timeout")) {
            bool ok = false;
            // A time that is not a number leaves the 0 set above, and isReplyUsable then rejects a
            // lock without a lock time.
            const qint64 value = reader.readElementText().toLongLong(&ok);
            if (ok) {
                (name == QLatin1String("lock-time") ? _lockTime : _lockTimeout) = value;
            }
        } else if (name == QLatin1String("lock-owner-editor")) {
            _editorName = reader.readElementText();
        } else if (name == QLatin1String("getetag")) {
            // Recorded as discovery reads it, without the quotes: else the next run takes
            // the file for changed on the server and downloads it again.
            _etag = parseEtag(reader.readElementText().toUtf8().constData());
        } else if (name == QLatin1String("lock-token")) {
            _lockToken = reader.readElementText();
        }
    }
}

// An unlocked reply needs no further data. A lock must come with a user id, a positive lock time
// and the name that fits its type: the display name for a user lock, the editor for an app lock. A
// token lock needs neither name.
bool LockFileJob::isReplyUsable() const
{
    if (_lockStatus != 1) {
        return true;
    }
    const bool ownerNamed = _lockOwnerType != static_cast<int>(LockOwnerType::UserLock) || !_lockOwnerDisplayName.isEmpty();
    const bool editorNamed = _lockOwnerType != static_cast<int>(LockOwnerType::AppLock) || !_editorName.isEmpty();
    return ownerNamed && editorNamed && !_userId.isEmpty() && _lockTime > 0;
}

LockFileJob::HandledReply LockFileJob::handleReply()
{
    parseReplyBody(reply()->readAll());
    // The empty result leaves the journal alone and carries no error, so a request the server
    // accepted still ends as a success.
    if (!isReplyUsable()) {
        return {};
    }

    if (!_journal) {
        qCInfo(lcLockFileJob) << "the folder of" << path() << "went away while its lock was changed";
        return {};
    }
    HandledReply handled;
    SyncJournalFileRecord &record = handled.record;
    if (!_journal->getFileRecord(relativePath(), &record) || !record.isValid()) {
        return {};
    }
    record._lockstate._locked = _lockStatus == 1;
    record._lockstate._lockOwnerType = _lockOwnerType;
    record._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockOwnerEditor = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
    // A reply without an etag must not wipe the stored one.
    if (!_etag.isEmpty()) {
        record._etag = _etag;
    }

    // An app lock counts as foreign even under the user's own id: the user's own user lock leaves
    // the file writable, their own app lock makes it read-only. This is done before the journal is
    // written, so a failing write does not prevent it.
    const bool lockedByOther = _lockOwnerType == static_cast<int>(LockOwnerType::AppLock) || _userId != account()->davUser();
    if (_lockStatus == 1 && lockedByOther) {
        FileSystem::setFileReadOnly(_localSyncPath + relativePath(), true);
    }

    if (const auto written = _journal->setFileRecord(record); !written) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record._path
                                 << written.error();
        handled.journalError = written.error();
    }
    _journal->commit(QStringLiteral("lock file job"));
    return handled;
}

} // namespace TDC
