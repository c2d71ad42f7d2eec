#pragma once

#include "tandrelsynclib.h"

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>

namespace TDC {

class SyncJournalDb;

// The path of the end-to-end-encryption API below the server URL, with the version
// segment the server's capabilities ask for ("v1", or "v2" from API version 2.0 on).
TANDREL_SYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

// The jobs that carry key material to the server. Each sends one form field, emits
// jsonReceived once with the parsed answer (null when it is no JSON or there was no
// answer) and the HTTP status (0 without an answer), and deletes itself afterwards.

// Sends a certificate signing request; the answer holds the signed certificate.
class TANDREL_SYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The PEM text of the request; a second call replaces the first.
    void setCsr(const QByteArray &csr);

public slots:
    void start() override;

protected:
    bool finished() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    QBuffer _csr;
};

// Stores the user's private key, encrypted with the key derived from the mnemonic.
// The request body never reaches the HTTP trace.
class TANDREL_SYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The encrypted private-key text; a second call replaces the first.
    void setPrivateKey(const QByteArray &privateKey);

public slots:
    void start() override;

protected:
    bool finished() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    QBuffer _privateKey;
};

// Stores the user's certificate.
class TANDREL_SYNC_EXPORT StorePublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The PEM text of the certificate; a second call replaces the first.
    void setPublicKey(const QByteArray &publicKey);

public slots:
    void start() override;

protected:
    bool finished() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    QBuffer _publicKey;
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
