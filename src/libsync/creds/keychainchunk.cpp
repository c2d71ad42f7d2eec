#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "keychainaccess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

namespace TDC::KeychainChunk {

Q_LOGGING_CATEGORY(lcKeychainChunk, "cirrane.sync.credentials.keychainchunk", QtInfoMsg)

// Job

Job::Job(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent)
    : QObject(parent)
    , _serviceName(KeychainAccess::service())
    , _account(account)
    , _key(key)
    , _appName(QCoreApplication::applicationName())
    , _keyWithoutAccountId(keyWithoutAccountId)
{
}

Job::Job(const QString &key, QObject *parent)
    : Job(nullptr, key, false, parent)
{
    jobKeyPrependAppName(_key);
}

Job::~Job()
{
    _chunksDone = 0;
    _chunkBuffer.clear();
}

void Job::jobKeyPrependAppName(QString &key) const
{
    key.prepend(_appName + QLatin1Char('_'));
}

QString Job::entryName(int index, bool withAppName) const
{
    const QString entryKey = index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
    if (!_account) {
        return entryKey;
    }
    return AbstractCredentials::keychainKey(_account->url().toString(), entryKey,
                                            _keyWithoutAccountId ? QString() : _account->id(),
                                            withAppName ? _appName : QString());
}

void Job::startRead(int index, bool withAppName, void (Job::*done)(const Platform::KeychainReply &))
{
    keychainStore().read(_serviceName, entryName(index, withAppName), KeychainAccess::deliverTo(this, done));
}

void Job::startWrite(int index, const QByteArray &data, void (Job::*done)(const Platform::KeychainReply &))
{
    keychainStore().write(_serviceName, entryName(index), data, KeychainAccess::deliverTo(this, done));
}

void Job::startRemove(int index, void (Job::*done)(const Platform::KeychainReply &))
{
    keychainStore().remove(_serviceName, entryName(index), KeychainAccess::deliverTo(this, done));
}

void Job::setError(Error error, const QString &errorString)
{
    _error = error;
    _errorString = errorString;
}

void Job::finish()
{
    _finished = true;
    emitFinished();
    if (_waitLoop) {
        _waitLoop->quit();
    }
    if (_autoDelete) {
        deleteLater();
    }
}

void Job::waitForFinished()
{
    if (_finished) {
        return;
    }
    QEventLoop waitLoop;
    _waitLoop = &waitLoop;
    waitLoop.exec();
    _waitLoop = nullptr;
}

bool Job::execResult(const char *failureText)
{
    if (_error == Error::NoError) {
        return true;
    }
    _chunksDone = 0;
    // A missing secret is an answer, not a failure of the keychain.
    if (_error != Error::EntryNotFound) {
        qCWarning(lcKeychainChunk) << failureText << _errorString;
    }
    return false;
}

// WriteJob

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(account, key, false, parent)
{
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : Job(key, parent)
{
    _chunkBuffer = data;
}

void WriteJob::start()
{
    setError(Error::NoError, {});
    if (_chunkBuffer.size() > chunkSize * maxChunks) {
        // Storing a part of the value would hand a later read a corrupt secret.
        qCWarning(lcKeychainChunk) << "Value of" << _chunkBuffer.size() << "bytes exceeds the maximum of"
                                   << chunkSize * maxChunks << "bytes, nothing written";
        setError(Error::OtherError,
                 tr("The secret is %1 bytes long; at most %2 bytes can be stored.")
                     .arg(_chunkBuffer.size())
                     .arg(chunkSize * maxChunks));
        _chunkBuffer.clear();
        QTimer::singleShot(0, this, &WriteJob::finish);
        return;
    }
    writeNextChunk();
}

void WriteJob::writeNextChunk()
{
    if (_chunkBuffer.isEmpty()) {
        deleteStaleChunk(_chunksDone);
        return;
    }
    const QByteArray chunk = _chunkBuffer.left(chunkSize);
    _chunkBuffer.remove(0, chunk.size());
    const int index = _chunksDone++;
    startWrite(index, chunk, static_cast<void (Job::*)(const Platform::KeychainReply &)>(&WriteJob::slotWriteJobDone));
}

void WriteJob::slotWriteJobDone(const Platform::KeychainReply &reply)
{
    setError(reply.error, reply.errorString);
    if (reply.error != Error::NoError) {
        qCWarning(lcKeychainChunk) << "Error while writing" << entryName(_chunksDone - 1) << "chunk"
                                   << reply.errorString;
        _chunkBuffer.clear();
        finish();
        return;
    }
    writeNextChunk();
}

void WriteJob::deleteStaleChunk(int index)
{
    // An empty value has nothing to make stale: the job ends as it started.
    if (index >= maxChunks || _chunksDone == 0) {
        finish();
        return;
    }
    _staleChunk = index;
    startRemove(index, static_cast<void (Job::*)(const Platform::KeychainReply &)>(&WriteJob::slotStaleChunkDeleted));
}

void WriteJob::slotStaleChunkDeleted(const Platform::KeychainReply &reply)
{
    if (reply.error != Error::NoError && reply.error != Error::EntryNotFound) {
        qCWarning(lcKeychainChunk) << "Unable to delete" << entryName(_staleChunk) << "chunk" << _staleChunk
                                   << reply.errorString;
        setError(reply.error, reply.errorString);
        finish();
        return;
    }
    deleteStaleChunk(_staleChunk + 1);
}

bool WriteJob::exec()
{
    _autoDelete = false;
    start();
    waitForFinished();
    return execResult("WritePasswordJob failed with");
}

// ReadJob

ReadJob::ReadJob(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent)
    : Job(account, key, keyWithoutAccountId, parent)
{
    _chunkBuffer.clear();
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

void ReadJob::start()
{
    _chunksDone = 0;
    _chunkBuffer.clear();
    setError(Error::NoError, {});
    startRead(0, true, static_cast<void (Job::*)(const Platform::KeychainReply &)>(&ReadJob::slotReadJobDone));
}

void ReadJob::slotReadJobDone(const Platform::KeychainReply &reply)
{
    const auto readEntry = entryName(_chunksDone, _chunksDone == 0);
    if (reply.error == Error::NoError && !reply.data.isEmpty()) {
        _chunkBuffer.append(reply.data);
        ++_chunksDone;
        if (_chunksDone < maxChunks) {
            startRead(_chunksDone, false,
                      static_cast<void (Job::*)(const Platform::KeychainReply &)>(&ReadJob::slotReadJobDone));
            return;
        }
        qCWarning(lcKeychainChunk) << "Maximum chunk count for" << readEntry << "reached, ignoring after"
                                   << maxChunks;
    } else if (reply.error != Error::EntryNotFound || _chunksDone == 0) {
        setError(reply.error, reply.errorString);
        if (reply.error != Error::NoError) {
            qCWarning(lcKeychainChunk) << "Unable to read" << readEntry << "chunk" << _chunksDone
                                       << reply.errorString;
        }
    }
    finish();
}

bool ReadJob::exec()
{
    _autoDelete = false;
    start();
    waitForFinished();
    if (_error != Error::NoError) {
        _chunkBuffer.clear();
    }
    return execResult("ReadPasswordJob failed with");
}

// DeleteJob

DeleteJob::DeleteJob(Account *account, const QString &key, bool keyWithoutAccountId, QObject *parent)
    : Job(account, key, keyWithoutAccountId, parent)
{
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

void DeleteJob::start()
{
    _chunksDone = 0;
    setError(Error::NoError, {});
    startRemove(0, static_cast<void (Job::*)(const Platform::KeychainReply &)>(&DeleteJob::slotDeleteJobDone));
}

void DeleteJob::slotDeleteJobDone(const Platform::KeychainReply &reply)
{
    const auto deletedEntry = entryName(_chunksDone);
    if (reply.error == Error::NoError) {
        ++_chunksDone;
        if (_chunksDone < maxChunks) {
            startRemove(_chunksDone,
                        static_cast<void (Job::*)(const Platform::KeychainReply &)>(&DeleteJob::slotDeleteJobDone));
            return;
        }
        qCWarning(lcKeychainChunk) << "Maximum chunk count for" << deletedEntry << "reached, ignoring after"
                                   << maxChunks;
    } else if (reply.error != Error::EntryNotFound || _chunksDone == 0) {
        setError(reply.error, reply.errorString);
        qCWarning(lcKeychainChunk) << "Unable to delete" << deletedEntry << "chunk" << _chunksDone
                                   << reply.errorString;
    }
    finish();
}

bool DeleteJob::exec()
{
    _autoDelete = false;
    start();
    waitForFinished();
    return execResult("DeletePasswordJob failed with");
}

} // namespace TDC::KeychainChunk
