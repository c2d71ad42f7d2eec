#include "keychainaccess.h"

#include "theme.h"

#include <QSettings>

namespace TDC::KeychainAccess {

QString service()
{
    return Theme::instance()->appName();
}

void remove(const QString &key)
{
    keychainStore().remove(service(), key, [](const Platform::KeychainReply &) {});
}

void removeWithFallback(const QString &key, std::unique_ptr<QSettings> fallbackSettings)
{
    const auto ignored = [](const Platform::KeychainReply &) {};
    auto &store = keychainStore();
    if (auto *system = dynamic_cast<SystemKeychainStore *>(&store)) {
        system->removeWithFallback(service(), key, std::move(fallbackSettings), ignored);
        return;
    }
    // Another store has no fallback of its own; the plain copy goes all the same.
    removeFallbackCopy(*fallbackSettings, key);
    store.remove(service(), key, ignored);
}

} // namespace TDC::KeychainAccess
