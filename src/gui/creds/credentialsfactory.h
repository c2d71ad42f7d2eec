#pragma once

#include <QString>

namespace TDC {

class AbstractCredentials;

namespace CredentialsFactory {
    // New credentials for a stored authentication type ("http" or empty, "webflow", "dummy"),
    // owned by the caller. An unknown type gives credentials without any secret.
    AbstractCredentials *create(const QString &type);
} // namespace CredentialsFactory

} // namespace TDC
