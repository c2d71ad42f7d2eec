#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"
#include "systemkeychainstore.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace TDC::KeychainAccess {

// The service name every entry of the program is kept under: the application's name.
TANDREL_SYNC_EXPORT QString service();

// A reply handler that runs only while receiver still exists: an answer that arrives after
// its asker was deleted is dropped. The handler is a member function of the receiver, a
// callable taking the receiver and the reply, or one taking the reply alone.
template <typename Receiver, typename Handler>
Platform::KeychainStore::Done deliverTo(Receiver *receiver, Handler handler)
{
    return [guard = QPointer<Receiver>(receiver), handler = std::move(handler)](const Platform::KeychainReply &reply) {
        if (!guard) {
            return;
        }
        if constexpr (std::is_invocable_v<Handler, Receiver *, const Platform::KeychainReply &>) {
            std::invoke(handler, guard.data(), reply);
        } else {
            handler(reply);
        }
    };
}

// One entry of the program's service, read, written or removed through the keychain store;
// the reply reaches receiver's handler as deliverTo says.
template <typename Receiver, typename Handler>
void read(const QString &key, Receiver *receiver, Handler handler)
{
    keychainStore().read(service(), key, deliverTo(receiver, std::move(handler)));
}

template <typename Receiver, typename Handler>
void write(const QString &key, const QByteArray &data, Receiver *receiver, Handler handler)
{
    keychainStore().write(service(), key, data, deliverTo(receiver, std::move(handler)));
}

// A text value (the keychain keeps it readable as it is, not encoded as binary data).
template <typename Receiver, typename Handler>
void writeText(const QString &key, const QString &text, Receiver *receiver, Handler handler)
{
    keychainStore().writeText(service(), key, text, deliverTo(receiver, std::move(handler)));
}

template <typename Receiver, typename Handler>
void remove(const QString &key, Receiver *receiver, Handler handler)
{
    keychainStore().remove(service(), key, deliverTo(receiver, std::move(handler)));
}

// A removal whose outcome nobody waits for.
TANDREL_SYNC_EXPORT void remove(const QString &key);
// The same, also of the plain-text copy the keychain library's insecure fallback may have
// kept in fallbackSettings.
TANDREL_SYNC_EXPORT void removeWithFallback(const QString &key, std::unique_ptr<QSettings> fallbackSettings);

} // namespace TDC::KeychainAccess
