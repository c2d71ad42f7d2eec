/*
 * Turns the stored name of an authentication type into a matching new credentials object.
 */
#include "credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcGuiCredentials, "cirrane.gui.credentials", QtInfoMsg)

namespace CredentialsFactory {

    AbstractCredentials *create(const QString &type)
    {
        // An empty type, as when none was stored, is treated like "http".
        if (type == QLatin1String("http") || type.isEmpty()) {
            return new HttpCredentialsGui;
        }
        if (type == QLatin1String("dummy")) {
            return new DummyCredentials;
        }
        if (type == QLatin1String("webflow")) {
            return new WebFlowCredentials;
        }
        // Falls back with a warning instead of returning null, so callers get an object for every
        // type.
        qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
        return new DummyCredentials;
    }

} // namespace CredentialsFactory

} // namespace TDC
