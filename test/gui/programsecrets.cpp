/*
 * Stores a secret under the key derived from configuration folder and account, turning the
 * keychain's callback into a plain bool result.
 */
#include "programsecrets.h"

#include "creds/keychainscope.h"
#include "creds/systemkeychainstore.h"
#include "theme.h"

#include <QEventLoop>

namespace TDC::Test {

bool storeProgramAppPassword(const QString &confDir, const QUrl &url, const QString &user, const QString &id,
                             const QByteArray &secret)
{
    const QString appName = Theme::instance()->appName();
    const QString key = keychainKeyInConfiguration(confDir, url.toString(), user, id, appName);
    bool stored = false;
    QEventLoop loop;
    // The callback captures stored and loop by reference, so this function stays in loop.exec()
    // until the reply quits it.
    keychainStore().write(appName, key, secret, [&](const Platform::KeychainReply &reply) {
        stored = reply.error == Platform::KeychainReply::NoError;
        loop.quit();
    });
    loop.exec();
    return stored;
}

} // namespace TDC::Test
