#include "keychainaccess.h"

#include "theme.h"

namespace TDC::KeychainAccess {

QString service()
{
    return Theme::instance()->appName();
}

void remove(const QString &key)
{
    keychainStore().remove(service(), key, [](const Platform::KeychainReply &) {});
}

} // namespace TDC::KeychainAccess
