#include "systemkeychainstore.h"

#include <QSettings>

#include <qt6keychain/keychain.h>

namespace TDC {

namespace {

// Removes the value name alone: QSettings would take the values below it too (another key
// may continue name past a "/"), so those are written back.
void removeValueOnly(QSettings &settings, const QString &name)
{
    settings.beginGroup(name);
    QVariantMap below;
    for (const QString &child : settings.allKeys()) {
        below.insert(child, settings.value(child));
    }
    settings.endGroup();
    settings.remove(name);
    for (auto it = below.cbegin(); it != below.cend(); ++it) {
        settings.setValue(name + QLatin1Char('/') + it.key(), it.value());
    }
}

// Starts a prepared job and reports its outcome once it has finished. The insecure fallback
// is for removals only: nothing is ever stored in plain text.
void startJob(QKeychain::Job *job, const QString &key, const Platform::KeychainStore::Done &done,
              bool insecureFallback = false)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(insecureFallback);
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

void SystemKeychainStore::removeWithFallback(const QString &service, const QString &key,
                                             std::unique_ptr<QSettings> fallbackSettings, Done done)
{
    // The library clears its plain copy only where it finds no secure store; a copy kept
    // before one was set up is cleared here.
    removeFallbackCopy(*fallbackSettings, key);
    auto *job = new QKeychain::DeletePasswordJob(service);
    fallbackSettings->setParent(job);
    job->setSettings(fallbackSettings.release());
    startJob(job, key, done, true);
}

void removeFallbackCopy(QSettings &settings, const QString &key)
{
    bool removed = false;
    // Each name a QString of its own: a list of "key + suffix" would hold string builders
    // that refer to suffixes gone by the time the loop reads them.
    for (const QString &suffix : {QStringLiteral("/data"), QStringLiteral("/type")}) {
        const QString name = key + suffix;
        if (settings.contains(name)) {
            removeValueOnly(settings, name);
            removed = true;
        }
    }
    if (removed) {
        settings.sync();
    }
}

Platform::KeychainStore &keychainStore()
{
    static SystemKeychainStore systemStore;
    auto *store = Platform::keychainStoreOverride();
    return store ? *store : systemStore;
}

} // namespace TDC
