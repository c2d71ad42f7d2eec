#include "inmemorykeychainstore.h"

#include <QCoreApplication>
#include <QTimer>

namespace TDC::Test {

namespace {

void finishLater(const Platform::KeychainStore::Done &done, const Platform::KeychainReply &reply)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [done, reply] { done(reply); });
}

Platform::KeychainReply failure(Platform::KeychainReply::Error error, const QString &text)
{
    Platform::KeychainReply reply;
    reply.error = error;
    reply.errorString = text;
    return reply;
}

} // namespace

InMemoryKeychainStore::InMemoryKeychainStore()
{
    Platform::setKeychainStoreOverride(this);
}

InMemoryKeychainStore::~InMemoryKeychainStore()
{
    Platform::setKeychainStoreOverride(nullptr);
}

QStringList InMemoryKeychainStore::calledKeys(Operation operation) const
{
    QStringList keys;
    for (const Call &call : calls) {
        if (call.operation == operation) {
            keys.append(call.key);
        }
    }
    return keys;
}

bool InMemoryKeychainStore::failsInjected(Operation operation, const QString &service, const QString &key,
                                          const Done &done)
{
    calls.append({operation, service, key});
    if (!_failingKeys.contains(key)) {
        return false;
    }
    finishLater(done, failure(_failingKeys.value(key), QStringLiteral("injected failure")));
    return true;
}

void InMemoryKeychainStore::read(const QString &service, const QString &key, Done done)
{
    if (failsInjected(Operation::Read, service, key, done)) {
        return;
    }
    if (_failReads) {
        finishLater(done, failure(Platform::KeychainReply::AccessDenied, QStringLiteral("reading is switched off")));
    } else if (!entries.contains({service, key})) {
        finishLater(done, failure(Platform::KeychainReply::EntryNotFound, QStringLiteral("Entry not found")));
    } else {
        Platform::KeychainReply reply;
        reply.data = entries.value({service, key});
        finishLater(done, reply);
    }
}

void InMemoryKeychainStore::write(const QString &service, const QString &key, const QByteArray &data, Done done)
{
    if (failsInjected(Operation::Write, service, key, done)) {
        return;
    }
    if (_failWrites) {
        finishLater(done, failure(Platform::KeychainReply::NoBackendAvailable, QStringLiteral("writing is switched off")));
        return;
    }
    entries.insert({service, key}, data);
    finishLater(done, {});
}

void InMemoryKeychainStore::remove(const QString &service, const QString &key, Done done)
{
    if (failsInjected(Operation::Remove, service, key, done)) {
        return;
    }
    if (entries.remove({service, key}) == 0) {
        finishLater(done, failure(Platform::KeychainReply::EntryNotFound, QStringLiteral("Entry not found")));
        return;
    }
    finishLater(done, {});
}

} // namespace TDC::Test
