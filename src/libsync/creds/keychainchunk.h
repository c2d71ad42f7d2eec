#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace TDC {
class Account;
}

class QEventLoop;

namespace TDC::KeychainChunk {

// Secrets longer than one keychain entry allows are kept as a run of entries of at
// most chunkSize bytes: key, key.1 ... key.9. The jobs store, read and delete such a
// run as one value, one keychain operation at a time. A job is used once: start() and
// the finished signal, or the blocking exec(), which leaves the job to its owner (no
// automatic deletion) and can run on a job made on the stack.
constexpr int chunkSize = 2048;
constexpr int maxChunks = 10;

class TANDREL_SYNC_EXPORT Job : public QObject
{
    Q_OBJECT
public:
    using Error = Platform::KeychainReply::Error;

    ~Job() override;

    Error error() const { return _error; }
    QString errorString() const { return _errorString; }
    QByteArray binaryData() const { return _chunkBuffer; }
    QString textData() const { return QString::fromUtf8(_chunkBuffer); }

    bool insecureFallback() const { return _insecureFallback; }
    // When true (the default) the job deletes itself after finished.
    bool autoDelete() const { return _autoDelete; }
    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }
    // The application name under which the first entry of a read is looked up.
    void setAppName(const QString &appName) { _appName = appName; }

protected:
    Job(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent);
    // Without an account the entry names are the key prefixed with the application name.
    Job(const QString &key, QObject *parent);

    void jobKeyPrependAppName(QString &key) const;
    // The keychain entry name of chunk number index; the job's app name applies only
    // when asked for (the first entry of a read).
    QString entryName(int index, bool withAppName = false) const;
    // Runs one keychain operation; done is called with its reply while the job lives.
    void startRead(int index, bool withAppName, void (Job::*done)(const Platform::KeychainReply &));
    void startWrite(int index, const QByteArray &data, void (Job::*done)(const Platform::KeychainReply &));
    void startRemove(int index, void (Job::*done)(const Platform::KeychainReply &));
    void setError(Error error, const QString &errorString);
    // Marks the job finished, lets the subclass emit its signal and schedules the deletion.
    void finish();
    // Waits in a local event loop until the job has finished (at once when it has).
    void waitForFinished();

    virtual void emitFinished() = 0;

    QString _serviceName;
    Account *_account = nullptr;
    QString _key;
    QString _appName;
    bool _insecureFallback = false;
    bool _autoDelete = true;
    bool _keyWithoutAccountId = false;
    Error _error = Error::NoError;
    QString _errorString;
    int _chunksDone = 0;
    QByteArray _chunkBuffer;
    bool _finished = false;
    QEventLoop *_waitLoop = nullptr;
};

class TANDREL_SYNC_EXPORT ReadJob : public Job
{
    Q_OBJECT
public:
    ReadJob(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent = nullptr);
    explicit ReadJob(const QString &key, QObject *parent = nullptr);

    void start();
    // True when the secret was read; on failure the data is cleared.
    bool exec();

signals:
    void finished(TDC::KeychainChunk::ReadJob *job);

private:
    void slotReadJobDone(const Platform::KeychainReply &reply);
    void emitFinished() override { emit finished(this); }
};

class TANDREL_SYNC_EXPORT WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

    // A value longer than maxChunks entries is refused before anything is written.
    void start();
    bool exec();

signals:
    void finished(TDC::KeychainChunk::WriteJob *job);

private:
    void writeNextChunk();
    void slotWriteJobDone(const Platform::KeychainReply &reply);
    // Removes the entries an earlier, longer value left behind the new one.
    void deleteStaleChunk(int index);
    void slotStaleChunkDeleted(const Platform::KeychainReply &reply);
    void emitFinished() override { emit finished(this); }

    int _staleChunk = 0;
};

class TANDREL_SYNC_EXPORT DeleteJob : public Job
{
    Q_OBJECT
public:
    DeleteJob(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent = nullptr);
    explicit DeleteJob(const QString &key, QObject *parent = nullptr);

    void start();
    // False on any failure, including a secret that does not exist.
    bool exec();

signals:
    void finished(TDC::KeychainChunk::DeleteJob *job);

private:
    void slotDeleteJobDone(const Platform::KeychainReply &reply);
    void emitFinished() override { emit finished(this); }
};

} // namespace TDC::KeychainChunk
