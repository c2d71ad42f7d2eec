#include "systemkeychainstore.h"

#include <qt6keychain/keychain.h>

namespace TDC {

namespace {

// Starts a prepared job and reports its outcome once it has finished.
void startJob(QKeychain::Job *job, const QString &key, const Platform::KeychainStore::Done &done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *finished) {
        Platform::KeychainReply reply;
        reply.error = static_cast<Platform::KeychainReply::Error>(finished->error());
        reply.errorString = finished->errorString();
        if (auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(finished)) {
            reply.data = readJob->binaryData();
        }
        done(reply);
    });
    job->start();
}

} // namespace

void SystemKeychainStore::read(const QString &service, const QString &key, Done done)
{
    startJob(new QKeychain::ReadPasswordJob(service), key, done);
}

void SystemKeychainStore::write(const QString &service, const QString &key, const QByteArray &data, Done done)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setBinaryData(data);
    startJob(job, key, done);
}

void SystemKeychainStore::writeText(const QString &service, const QString &key, const QString &text, Done done)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setTextData(text);
    startJob(job, key, done);
}

void SystemKeychainStore::remove(const QString &service, const QString &key, Done done)
{
    startJob(new QKeychain::DeletePasswordJob(service), key, done);
}

Platform::KeychainStore &keychainStore()
{
    static SystemKeychainStore systemStore;
    auto *store = Platform::keychainStoreOverride();
    return store ? *store : systemStore;
}

} // namespace TDC
