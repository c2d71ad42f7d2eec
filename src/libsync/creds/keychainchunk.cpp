#include "keychainchunk.h"

#include "platform/keychain.h"
#include "systemkeychainstore.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>

namespace TDC::KeychainChunk {

Q_LOGGING_CATEGORY(lcKeychainChunk, "cirrane.sync.credentials.keychainchunk", QtInfoMsg)

namespace {

Platform::KeychainStore &store()
{
    static SystemKeychainStore systemStore;
    auto *store = Platform::keychainStoreOverride();
    return store ? *store : systemStore;
}

// Starts one store operation and waits in a local event loop until it has finished.
template <typename Operation>
Platform::KeychainReply runAndWait(Operation operation)
{
    QEventLoop loop;
    bool finished = false;
    Platform::KeychainReply result;
    operation(store(), [&](const Platform::KeychainReply &reply) {
        result = reply;
        finished = true;
        loop.quit();
    });
    if (!finished) {
        loop.exec();
    }
    return result;
}

} // namespace

Job::Job(const QString &key, QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
    , _entryKey(key + QLatin1Char(':') + QCoreApplication::applicationName())
{
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

bool ReadJob::exec()
{
    const auto reply = runAndWait([this](Platform::KeychainStore &keychain, Platform::KeychainStore::Done done) {
        keychain.read(_serviceName, _entryKey, std::move(done));
    });
    if (reply.error != Platform::KeychainReply::NoError) {
        _data.clear();
        if (reply.error != Platform::KeychainReply::EntryNotFound) {
            qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << reply.errorString;
        }
        return false;
    }
    _data = reply.data;
    return true;
}

QString ReadJob::textData() const
{
    return QString::fromUtf8(_data);
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : Job(key, parent)
    , _data(data)
{
}

bool WriteJob::exec()
{
    const auto reply = runAndWait([this](Platform::KeychainStore &keychain, Platform::KeychainStore::Done done) {
        keychain.write(_serviceName, _entryKey, _data, std::move(done));
    });
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << reply.errorString;
        return false;
    }
    return true;
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

bool DeleteJob::exec()
{
    const auto reply = runAndWait([this](Platform::KeychainStore &keychain, Platform::KeychainStore::Done done) {
        keychain.remove(_serviceName, _entryKey, std::move(done));
    });
    if (reply.error == Platform::KeychainReply::NoError) {
        return true;
    }
    if (reply.error != Platform::KeychainReply::EntryNotFound) {
        qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << reply.errorString;
    }
    return false;
}

} // namespace TDC::KeychainChunk
