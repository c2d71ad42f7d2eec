#pragma once

#include "tandrelsynclib.h"

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslKey>

#include <optional>

namespace TDC {

class SyncJournalDb;

// The path of the end-to-end-encryption API below the server URL, with the version
// segment the server's capabilities ask for ("v1", or "v2" from API version 2.0 on).
TANDREL_SYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

class ClientSideEncryption;

// A lock token as the journal keeps it: encrypted for the user of the key manager, and
// back. No value when the key manager cannot do it.
TANDREL_SYNC_EXPORT std::optional<QByteArray> encryptLockTokenForJournal(ClientSideEncryption &encryption,
                                                                         const QByteArray &token);
TANDREL_SYNC_EXPORT std::optional<QByteArray> decryptLockTokenFromJournal(ClientSideEncryption &encryption,
                                                                          const QByteArray &stored);

// A job that carries key material to the server: one form field, sent once. It emits
// jsonReceived once with the parsed answer (null when it is no JSON or there was no
// answer) and the HTTP status (0 without an answer), and deletes itself afterwards.
class TANDREL_SYNC_EXPORT KeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // What sets the three jobs apart.
    struct Kind
    {
        QByteArray verb;
        QByteArray field;
        const QLoggingCategory &(*category)();
        const char *sendingLine;
        const char *endedLine;
        bool warnsUnlessOk; // the end is a warning for any status but 200, else a debug line
        bool sensitive; // the body stays out of the HTTP trace
    };

    KeyApiJob(const Kind &kind, const AccountPtr &account, const QString &path, QObject *parent);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    // A second call replaces the first payload.
    void setPayload(const QByteArray &payload);
    bool finished() override;

private:
    const Kind &_kind;
    QBuffer _body;
};

// Sends a certificate signing request (POST, "csr"); the answer holds the signed certificate.
class TANDREL_SYNC_EXPORT SignPublicKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The PEM text of the request.
    void setCsr(const QByteArray &csr) { setPayload(csr); }
};

// Stores the user's private key, encrypted with the key derived from the mnemonic
// (POST, "privateKey"). The bodies never reach the HTTP trace.
class TANDREL_SYNC_EXPORT StorePrivateKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The encrypted private-key text.
    void setPrivateKey(const QByteArray &privateKey) { setPayload(privateKey); }
};

// Stores the user's certificate (PUT, "publicKey").
class TANDREL_SYNC_EXPORT StorePublicKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The PEM text of the certificate.
    void setPublicKey(const QByteArray &publicKey) { setPayload(publicKey); }
};

// Fetches the metadata of an end-to-end encrypted folder by the folder's file id
// (GET "meta-data/<id>"). Only HTTP 200 reaches jsonReceived; under API 2 the job keeps
// the signature the server sent with the document.
class TANDREL_SYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    // The metadata signature the server sent; empty when none.
    const QByteArray &signature() const { return _signature; }

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _signature;
};

// Writes a folder's metadata under the folder's lock token: the token as a query item under
// API 1, as a header with the signature under API 2. The job deletes itself once it reported,
// whatever the answer: its creator may be gone by then.
class TANDREL_SYNC_EXPORT MetadataWriteApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // What sets the two writes apart.
    struct Kind
    {
        QByteArray verb;
        const char *sendingLine;
        const char *errorLine;
        bool warnsOnEmptySignature;
        bool bodyAsQuery; // the form field as the text of a query, else as "metaData=" and the value
    };

    MetadataWriteApiJob(const Kind &kind, const AccountPtr &account, const QByteArray &fileId,
                        const QByteArray &token, const QByteArray &b64Metadata, const QByteArray &signature,
                        QObject *parent);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    const Kind &_kind;
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
    QBuffer _body;
};

// Creates the metadata of a folder that has none yet (POST "meta-data/<id>").
class TANDREL_SYNC_EXPORT StoreMetaDataApiJob : public MetadataWriteApiJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);
};

// Replaces the metadata of a folder (PUT "meta-data/<id>").
class TANDREL_SYNC_EXPORT UpdateMetadataApiJob : public MetadataWriteApiJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
                         const QByteArray &lockedToken, const QByteArray &signature, QObject *parent = nullptr);
};

// Removes the metadata of a folder (DELETE "meta-data/<id>") under the folder's lock token.
class TANDREL_SYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                         QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
};

// Locks an encrypted folder (POST "lock/<id>") and hands out the lock token. The token is
// also kept in the journal, encrypted for the user, until an unlock is answered, so a lock
// left by an interrupted run can be lifted: a lock of a folder whose token is still in the
// journal first releases that lock with a rollback. Tokens never reach the log.
class TANDREL_SYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                            const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journal,
                            const QSslKey &publicKey, QObject *parent = nullptr);

    // The metadata counter of the new lock, sent under API 2 when it is not 0.
    void setCounter(quint64 counter) { _counter = counter; }

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId, const QByteArray &token);
    // httpErrorCode: the server's status, 0 without an answer, -1 for a failure found here.
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void liftPreviousLock(const QByteArray &storedToken);
    void sendLock();
    void failLocally(int code, const QString &message);

    QByteArray _fileId;
    QByteArray _certificateSha256Fingerprint;
    QPointer<SyncJournalDb> _journal;
    QSslKey _publicKey;
    quint64 _counter = 0;
};

// Unlocks an encrypted folder (DELETE "lock/<id>") with its lock token; with the rollback
// flag the server also restores the metadata as it was when the lock was taken. Any answer
// of the server removes the token from the journal; without an answer it stays there.
class TANDREL_SYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                              SyncJournalDb *journal, QObject *parent = nullptr);

    bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public slots:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

signals:
    // Before success or error.
    void done();
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journal;
    bool _shouldRollbackMetadataChanges = false;
};

// Marks a folder end-to-end encrypted on the server (PUT "encrypted/<id>") or removes the
// mark (DELETE).
class TANDREL_SYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set,
                            QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction;
};

} // namespace TDC
