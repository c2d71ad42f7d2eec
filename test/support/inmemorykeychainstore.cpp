/*
 * Serves keychain operations from a hash, changing it at once but calling done later from the
 * event loop. Every read, write and remove first passes failsInjected(), which logs the call, and
 * then ends in finishLater(), which schedules the report or holds it until release(). The
 * constructor registers the store as the Platform override and the destructor withdraws it. Two
 * free functions work on the settings file instead.
 */
#include "inmemorykeychainstore.h"

#include "configfile.h"
#include "theme.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace TDC::Test {

namespace {

void reportLater(const Platform::KeychainStore::Done &done, const Platform::KeychainReply &reply)
{
    // The callback and reply are copied and the application is the context, so the report still
    // arrives if the store is destroyed first. A QCoreApplication must exist and run its event
    // loop.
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
    install();
}

InMemoryKeychainStore::~InMemoryKeychainStore()
{
    // Another store installed later stays in use.
    if (Platform::keychainStoreOverride() == this) {
        // A store that was in use earlier is not put back; it has to call install() again.
        Platform::setKeychainStoreOverride(nullptr);
    }
}

void InMemoryKeychainStore::install()
{
    Platform::setKeychainStoreOverride(this);
}

void InMemoryKeychainStore::finishLater(const QString &key, const Done &done, const Platform::KeychainReply &reply)
{
    // The flag is read when an operation ends, so switching holding off does not free reports
    // already held; each still needs release().
    if (_holdCompletions) {
        _held.append({key, done, reply});
    } else {
        reportLater(done, reply);
    }
}

QStringList InMemoryKeychainStore::heldKeys() const
{
    QStringList keys;
    for (const Held &held : _held) {
        keys.append(held.key);
    }
    return keys;
}

bool InMemoryKeychainStore::release(const QString &key)
{
    // Takes the oldest match only. With a, b, a held, releasing a leaves b, a, and the second a
    // needs another call.
    for (qsizetype i = 0; i < _held.size(); ++i) {
        if (_held.at(i).key == key) {
            const Held held = _held.takeAt(i);
            reportLater(held.done, held.reply);
            return true;
        }
    }
    return false;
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
    // Logged before any failure is decided, so calls also contains the operations that fail.
    calls.append({operation, service, key});
    // The key alone decides, whatever the service or operation, and this takes precedence over the
    // general read and write switches.
    if (!_failingKeys.contains(key)) {
        return false;
    }
    finishLater(key, done, failure(_failingKeys.value(key), QStringLiteral("injected failure")));
    return true;
}

void InMemoryKeychainStore::read(const QString &service, const QString &key, Done done)
{
    if (failsInjected(Operation::Read, service, key, done)) {
        return;
    }
    // Checked before the lookup, so with reads switched off even a missing entry reports
    // AccessDenied, not EntryNotFound.
    if (_failReads) {
        finishLater(key, done, failure(Platform::KeychainReply::AccessDenied, QStringLiteral("reading is switched off")));
    } else if (!entries.contains({service, key})) {
        finishLater(key, done, failure(Platform::KeychainReply::EntryNotFound, QStringLiteral("Entry not found")));
    } else {
        Platform::KeychainReply reply;
        reply.data = entries.value({service, key});
        finishLater(key, done, reply);
    }
}

bool InMemoryKeychainStore::store(const QString &service, const QString &key, const QByteArray &data, const Done &done)
{
    // Both failure paths leave an existing value untouched and have already arranged the report,
    // so callers must not call done again.
    if (failsInjected(Operation::Write, service, key, done)) {
        return false;
    }
    if (_failWrites) {
        finishLater(key, done, failure(Platform::KeychainReply::NoBackendAvailable, QStringLiteral("writing is switched off")));
        return false;
    }
    entries.insert({service, key}, data);
    finishLater(key, done, {});
    return true;
}

void InMemoryKeychainStore::write(const QString &service, const QString &key, const QByteArray &data, Done done)
{
    if (store(service, key, data, done)) {
        // textKeys changes only after a successful write, so it keeps describing the stored value.
        // It holds keys without their service, so the same key under two services shares one mark.
        textKeys.remove(key);
    }
}

void InMemoryKeychainStore::writeText(const QString &service, const QString &key, const QString &text, Done done)
{
    if (store(service, key, text.toUtf8(), done)) {
        textKeys.insert(key);
    }
}

void InMemoryKeychainStore::remove(const QString &service, const QString &key, Done done)
{
    if (failsInjected(Operation::Remove, service, key, done)) {
        return;
    }
    // A count of 0 means the entry was not there. The write switch has no effect on removal; only
    // failKey() can make removing an existing entry fail.
    if (entries.remove({service, key}) == 0) {
        finishLater(key, done, failure(Platform::KeychainReply::EntryNotFound, QStringLiteral("Entry not found")));
        return;
    }
    finishLater(key, done, {});
}

void putFallbackCopy(const QString &name, const QByteArray &data)
{
    auto settings = ConfigFile::settingsWithGroup(Theme::instance()->appName());
    settings->setValue(name + QStringLiteral("/type"), 0);
    settings->setValue(name + QStringLiteral("/data"), data);
}

QStringList fallbackCopies(const QStringList &names)
{
    const auto settings = ConfigFile::settingsWithGroup(Theme::instance()->appName());
    QStringList found;
    for (const QString &name : names) {
        // Either half counts, so a copy of which only "/type" is left is still reported as not
        // fully removed.
        if (settings->contains(name + QStringLiteral("/data")) || settings->contains(name + QStringLiteral("/type"))) {
            found.append(name);
        }
    }
    return found;
}

} // namespace TDC::Test
