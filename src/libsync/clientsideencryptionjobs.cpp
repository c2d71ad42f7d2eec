/*
 * Sends the network requests by which the client exchanges its encryption keys, folder metadata,
 * folder locks and encryption flags with the server. A job's constructor fixes the resource path,
 * start() builds and sends the request, and finished() turns the reply into signals. The key jobs
 * hand the parsed JSON on with whatever status came back, while the folder jobs emit error for a
 * status other than 200. Locking and unlocking also share the sync journal: a lock's token is kept
 * there encrypted with the user's key, so that a later lock of the same folder can first lift one
 * that was left behind. The capabilities of the account decide between the two API versions, which
 * differ in path and in headers.
 */
#include "clientsideencryptionjobs.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "httplogger.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "cirrane.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "cirrane.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "cirrane.sync.networkjob.storepublickey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseJob, "cirrane.sync.networkjob.clientsideencrypt", QtInfoMsg)

namespace {
    // These constants hold what differs between jobs that otherwise run the same code; a subclass
    // only picks its constant. The category is passed as the function that Q_LOGGING_CATEGORY
    // defines, not as its result, so the category object is first created when something is
    // logged.
    const KeyApiJob::Kind signPublicKey{
        "POST", "csr", &lcSignPublicKeyApiJob, "Sending the CSR", "Sending CSR ended with", false, false};
    const KeyApiJob::Kind storePrivateKey{"POST", "privateKey", &lcStorePrivateKeyApiJob, "Sending the private key",
        "Sending private key ended with", true, true};
    const KeyApiJob::Kind storePublicKey{"PUT", "publicKey", &lcStorePublicKeyApiJob, "Sending the public key",
        "Sending public key ended with", true, false};
    const MetadataWriteApiJob::Kind storeMetadata{
        "POST", "sending the metadata for the fileId", "error sending the metadata", true, false};
    const MetadataWriteApiJob::Kind updateMetadata{
        "PUT", "updating the metadata for the fileId", "error updating the metadata", false, true};
    const QString formType = QStringLiteral("application/x-www-form-urlencoded");

    // The limit is inclusive: 1.2 means the old API, 2.0 and 2.1 the new one. It must stay the
    // same as the limit in e2eeBaseUrl(), or a request would go to the path of one version with
    // the headers of the other. The account must not be null here.
    bool usesApi2(const AccountPtr &account)
    {
        return account->capabilities().clientSideEncryptionVersion() >= 2.0;
    }

    // The path of a folder resource below the API base: "lock/<id>" and the like.
    QString folderResource(const AccountPtr &account, const char *resource, const QByteArray &fileId)
    {
        // For the resource "lock/" and the id 42 on API 2 this gives
        // "ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/42". The jobs call it in their
        // constructors, so the version in the path is settled then, while usesApi2() is asked
        // again when the request is built.
        return e2eeBaseUrl(account) + QLatin1String(resource) + QString::fromUtf8(fileId);
    }

    QNetworkRequest ocsRequest()
    {
        QNetworkRequest request;
        request.setRawHeader("OCS-APIREQUEST", "true");
        return request;
    }

    // Asks for a JSON answer, which the metadata and lock jobs need because they parse the body
    // with QJsonDocument.
    QUrlQuery jsonFormat()
    {
        return QUrlQuery{{QStringLiteral("format"), QStringLiteral("json")}};
    }

    // The result is 0 when there is no reply or the reply has no HTTP status, as after a failed
    // connection, because an invalid QVariant converts to 0. The unlock and lock jobs rely on this
    // value to tell "the server did not answer" from "the server refused".
    int httpStatus(const QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    // The metadata document as a form value: its UTF-8 bytes with everything but
    // A-Z a-z 0-9 - . _ ~ written as "%XX".
    QByteArray percentEncoded(const QByteArray &metadata)
    {
        // Base64 text needs this, since a form decoder reads a bare "+" as a space: "a+b/c="
        // becomes "a%2Bb%2Fc%3D". Bytes that are not valid UTF-8 do not survive the trip through
        // QString, so the input has to be text.
        return QString::fromUtf8(metadata).toUtf8().toPercentEncoding();
    }
} // namespace

// The result is base64 text, ready for the journal, and there is no value when the encryption
// fails. Padding and certificate come from the same object as in decryptLockTokenFromJournal(), so
// an entry can be read back only while the user still has the matching private key.
std::optional<QByteArray> encryptLockTokenForJournal(ClientSideEncryption &encryption, const QByteArray &token)
{
    return EncryptionHelper::encryptStringAsymmetric(encryption.getCertificateInformation(), encryption.paddingMode(),
                                                     encryption, token);
}

// Reverses encryptLockTokenForJournal(). No value means that the decryption failed or that the
// plain text was empty.
std::optional<QByteArray> decryptLockTokenFromJournal(ClientSideEncryption &encryption, const QByteArray &stored)
{
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(encryption.getCertificateInformation(),
                                                                     encryption.paddingMode(), encryption, stored);
    if (!decrypted) {
        return {};
    }
    // The helper returns its plain text as base64, so one more decoding is needed: for the token
    // "abc" it delivers "YWJj", which becomes "abc" again here.
    return QByteArray::fromBase64(*decrypted);
}

QString e2eeBaseUrl(const AccountPtr &account)
{
    if (!account) {
        qCWarning(lcCse) << "Account must be not null!";
    }
    // The account is tested again because a null one is only logged above; it then gets the path
    // of the old API.
    const bool v2 = account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/")
        .arg(v2 ? QStringLiteral("v2") : QStringLiteral("v1"));
}

KeyApiJob::KeyApiJob(const Kind &kind, const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _kind(kind)
{
}

// Must be called before start(): the body is opened there, and a QBuffer ignores setData() while
// it is open.
void KeyApiJob::setPayload(const QByteArray &payload)
{
    // The payload's UTF-8 bytes with everything but A-Z a-z 0-9 - . _ ~ written as "%XX".
    _body.setData(_kind.field + '=' + QString::fromUtf8(payload).toUtf8().toPercentEncoding());
}

void KeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    // The private key too goes as a form, the type the server reads its field from.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (_kind.sensitive) {
        request.setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    }
    QUrl url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(QUrlQuery{{QStringLiteral("format"), QStringLiteral("json")}});
    // The buffer is a member because Qt reads the body while the request is under way, so it has
    // to stay open and alive until the reply has finished. A local buffer would be gone when
    // start() returns.
    _body.open(QIODevice::ReadOnly);
    qCDebug(_kind.category) << _kind.sendingLine;
    sendRequest(_kind.verb, url, request, &_body);
    AbstractNetworkJob::start();
}

// The status decides only what is logged. The signal goes out for failures too, with a null
// document if the body is not JSON, so receivers have to check the status themselves before they
// use the document.
bool KeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!_kind.warnsUnlessOk) {
        qCDebug(_kind.category) << _kind.endedLine << path() << errorString() << status;
    } else if (status != 200) {
        qCWarning(_kind.category) << _kind.endedLine << path() << errorString() << status;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(signPublicKey, account, path, parent)
{
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(storePrivateKey, account, path, parent)
{
}

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(storePublicKey, account, path, parent)
{
}

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    QUrl url = Utility::concatUrlPath(account()->url(), path(), jsonFormat());
    qCDebug(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", url, ocsRequest());
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    // The signature is stored before jsonReceived is emitted, so it is already in place when a
    // directly connected slot runs. On the old API the header is not read.
    if (usesApi2(account())) {
        _signature = reply()->rawHeader("X-CR-E2EE-SIGNATURE");
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

MetadataWriteApiJob::MetadataWriteApiJob(const Kind &kind, const AccountPtr &account, const QByteArray &fileId,
                                         const QByteArray &token, const QByteArray &b64Metadata,
                                         const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "meta-data/", fileId), parent)
    , _kind(kind)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

void MetadataWriteApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, formType);
    QUrlQuery query = jsonFormat();
    // The new API takes the lock token as a header and may carry a signature; the old one takes
    // the token as a query item of the URL and gets no signature, even if one was passed in.
    if (usesApi2(account())) {
        request.setRawHeader("e2e-token", _token);
        // An empty signature does not stop the request. It is sent without the header, and the
        // kind decides whether that is worth a warning.
        if (!_signature.isEmpty()) {
            request.setRawHeader("X-CR-E2EE-SIGNATURE", _signature);
        } else if (_kind.warnsOnEmptySignature) {
            qCWarning(lcCseJob) << "empty signature for" << _fileId;
        }
    } else {
        query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(_token));
    }
    const QByteArray value = percentEncoded(_b64Metadata);
    // Both branches send one form field named metaData, and its value is already percent-encoded.
    // After that encoding it is pure ASCII, so the Latin-1 conversion loses nothing.
    if (_kind.bodyAsQuery) {
        QUrlQuery body;
        body.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(value));
        _body.setData(body.query().toLocal8Bit());
    } else {
        _body.setData("metaData=" + value);
    }
    _body.open(QIODevice::ReadOnly);
    qCDebug(lcCseJob) << _kind.sendingLine << _fileId << "as encrypted";
    sendRequest(_kind.verb, Utility::concatUrlPath(account()->url(), path(), query), request, &_body);
    AbstractNetworkJob::start();
}

bool MetadataWriteApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << _kind.errorLine << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                         const QByteArray &token, const QByteArray &b64Metadata,
                                         const QByteArray &signature, QObject *parent)
    : MetadataWriteApiJob(storeMetadata, account, fileId, token, b64Metadata, signature, parent)
{
}

// The order of the parameters differs from StoreMetaDataApiJob: here the metadata comes before the
// token, there the token comes first. Both are QByteArray, so the compiler does not notice when a
// caller swaps them.
UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                           const QByteArray &b64Metadata, const QByteArray &lockedToken,
                                           const QByteArray &signature, QObject *parent)
    : MetadataWriteApiJob(updateMetadata, account, fileId, lockedToken, b64Metadata, signature, parent)
{
}

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                           const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    // Unlike in MetadataWriteApiJob::start(), the token goes into the header whichever API version
    // is in use.
    request.setRawHeader("e2e-token", _token);
    sendRequest("DELETE", Utility::concatUrlPath(account()->url(), path()), request);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "Starting the request to remove the metadata.";
}

bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status << "Full Error Log"
                            << reply()->readAll();
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 const QByteArray &certificateSha256Fingerprint,
                                                 SyncJournalDb *journal, const QSslKey &publicKey, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "lock/", fileId), parent)
    , _fileId(fileId)
    , _certificateSha256Fingerprint(certificateSha256Fingerprint)
    , _journal(journal)
    , _publicKey(publicKey)
{
}

// A token in the journal means that an earlier lock of this folder was recorded and not yet
// lifted. The new lock then waits for the unlock job, and sendLock() runs from that job's signals.
// Without a journal there is nothing to look up and the lock is sent at once.
void LockEncryptFolderApiJob::start()
{
    const QByteArray storedToken = _journal ? _journal->e2EeLockedFolder(_fileId) : QByteArray();
    if (storedToken.isEmpty()) {
        sendLock();
        return;
    }
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                      << " but we need to first lift the previous lock";
    liftPreviousLock(storedToken);
}

void LockEncryptFolderApiJob::sendLock()
{
    QNetworkRequest request = ocsRequest();
    // The answer carries the token.
    request.setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    // A counter of 0 stands for "none given" and is left out; the old API does not get the header
    // at all.
    if (usesApi2(account()) && _counter != 0) {
        request.setRawHeader("X-CR-E2EE-COUNTER", QByteArray::number(_counter));
    }
    sendRequest("POST", Utility::concatUrlPath(account()->url(), path(), jsonFormat()), request);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
}

// Runs before this job has sent a request of its own, so each way out must end in sendLock() or
// failLocally(); otherwise the caller would never hear of the result.
void LockEncryptFolderApiJob::liftPreviousLock(const QByteArray &storedToken)
{
    const auto token = decryptLockTokenFromJournal(*account()->e2e(), storedToken);
    if (!token) {
        qCWarning(lcCseJob) << "decrypt failed";
        failLocally(-1, tr("Could not read the token of the previous lock of the folder."));
        return;
    }
    // The unlock job gets the same journal and deletes the old record before it emits its signals.
    // When sendLock() runs, the stale token is therefore gone and cannot be mistaken for the one
    // that finished() stores later.
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, *token, _journal, this);
    unlockJob->setShouldRollbackMetadataChanges(true);
    // Any answer of the server lifted the record; without one the old lock is still there.
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, &LockEncryptFolderApiJob::sendLock);
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this,
            [this](const QByteArray &, int httpReturnCode, const QString &errorMessage) {
                // With code 0 the server was not reached, and the unlock job has kept the record,
                // so a later attempt can try again. With any other code, for example 404, the
                // record has been deleted and the new lock is requested all the same.
                if (httpReturnCode == 0) {
                    failLocally(0, tr("Could not release the previous lock of the folder: %1").arg(errorMessage));
                    return;
                }
                sendLock();
            });
    unlockJob->start();
}

// For failures that occur before the lock request is sent. There is no reply to wait for, so
// finished() will not run, and the job has to report the error and dispose of itself. The code is
// -1 for an unreadable token and 0 when the unlock got no answer.
void LockEncryptFolderApiJob::failLocally(int code, const QString &message)
{
    emit error(_fileId, code, message);
    deleteLater();
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString() << " for:" << path()
                            << " for fileId: " << _fileId;
        emit error(_fileId, status, errorString());
        return true;
    }
    const QVariantMap json = QJsonDocument::fromJson(reply()->readAll()).object().toVariantMap();
    // The token sits two levels down: {"ocs":{"data":{"e2e-token":"abc"}}} yields "abc". A missing
    // level reads as an empty map, so the token is then empty.
    const QByteArray token = json.value(QStringLiteral("ocs"))
                                 .toMap()
                                 .value(QStringLiteral("data"))
                                 .toMap()
                                 .value(QStringLiteral("e2e-token"))
                                 .toByteArray();
    ClientSideEncryption &encryption = *account()->e2e();
    // Without a public key the token cannot be encrypted for the journal. The lock still counts as
    // a success, but no record is made, so a later start() will not find this lock.
    if (encryption.getPublicKey().isNull()) {
        emit success(_fileId, token);
        return true;
    }
    const auto encryptedToken = encryptLockTokenForJournal(encryption, token);
    if (!encryptedToken) {
        qCWarning(lcCseJob) << "Failed to encrypt folder token";
        // The code -1 marks a local failure, since the server itself answered 200.
        emit error(_fileId, -1, tr("Could not keep the lock token of the folder."));
        return true;
    }
    // The journal gets the encrypted token, while the signal below hands the plain one to the
    // caller for its metadata and unlock requests. Storing comes first, so that a lock already
    // reported as successful can still be lifted later from the journal.
    if (_journal) {
        _journal->setE2EeLockedFolder(_fileId, *encryptedToken);
    }
    emit success(_fileId, token);
    return true;
}

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                     const QByteArray &token, SyncJournalDb *journal, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "lock/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journal(journal)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    request.setRawHeader("e2e-token", _token);
    QUrlQuery query;
    // With the flag set, the URL ends in "?abort=true". The lock job sets it when it lifts an old
    // lock; the flag must be set before start(), which reads it once.
    if (_shouldRollbackMetadataChanges) {
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    }
    sendRequest("DELETE", Utility::concatUrlPath(account()->url(), path(), query), request);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    qCDebug(lcCseJob) << "unlock folder finished with code" << status << " for:" << path() << " for fileId: " << _fileId;
    // Any HTTP status removes the record, even an error such as 404. Only status 0 keeps it,
    // because the lock may then still exist on the server and its token is needed to lift it.
    if (status != 0 && _journal) {
        _journal->deleteE2EeLockedFolder(_fileId);
    }
    // Emitted for success and failure alike, and ahead of the signal that tells which of the two
    // it was. By then the journal is up to date.
    emit done();
    if (status == 200) {
        emit success(_fileId);
        return true;
    }
    qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                        << reply()->readAll();
    emit error(_fileId, status, errorString());
    return true;
}

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, folderResource(account, "encrypted/", fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    // Both actions use the same path and differ only in the verb: PUT sets the flag of the folder,
    // DELETE removes it.
    const bool marks = _flagAction == Set;
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as" << (marks ? "encrypted" : "non-encrypted")
                      << ".";
    sendRequest(marks ? "PUT" : "DELETE", Utility::concatUrlPath(account()->url(), path()), ocsRequest());
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus(reply());
    qCDebug(lcCseJob) << "Encryption Flag Return" << reply()->readAll();
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        emit error(_fileId, status, errorString());
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace TDC
