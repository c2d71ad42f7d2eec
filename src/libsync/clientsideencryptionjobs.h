#pragma once

#include "tandrelsynclib.h"

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace TDC {

class SyncJournalDb;

// The path of the end-to-end-encryption API below the server URL, with the version
// segment the server's capabilities ask for ("v1", or "v2" from API version 2.0 on).
TANDREL_SYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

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

// Fetches the metadata of an end-to-end encrypted folder by the folder's file id.
// Reading encrypted metadata is not built yet: every request ends in error() with the
// status 0, so that callers never proceed as if metadata had arrived.
class TANDREL_SYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr)
        : AbstractNetworkJob(account, QString(), parent)
        , _fileId(fileId)
    {
    }

    void start() override { emit error(_fileId, 0); }

    // The metadata signature the server sent; empty when none.
    QByteArray signature() const { return _signature; }

signals:
    // Only for HTTP status 200.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override { return true; }

    QByteArray _fileId;
    QByteArray _signature;
};

// Unlocks an end-to-end encrypted folder on the server. The encryption API comes with
// its own change; until then every unlock ends in error() with the status 0 and the
// folder stays locked.
class TANDREL_SYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                              SyncJournalDb *journal, QObject *parent = nullptr)
        : AbstractNetworkJob(account, QString(), parent)
        , _fileId(fileId)
        , _token(token)
        , _journal(journal)
    {
    }

    void setShouldRollbackMetadataChanges(bool shouldRollback) { _shouldRollbackMetadataChanges = shouldRollback; }

    void start() override
    {
        emit error(_fileId, 0);
        deleteLater();
    }

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override { return true; }

    QByteArray _fileId;
    QByteArray _token;
    SyncJournalDb *_journal;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace TDC
