#pragma once

#include "tandrelsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

class QIODevice;
class QNetworkReply;

namespace TDC::HttpLogger {

// A request attribute: when true, the trace writes only the size and type of the
// request's and the response's bodies (credentials, login replies, key material).
constexpr QNetworkRequest::Attribute SensitiveBodyAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

// Writes one trace line for the request of a reply just created, and one for its
// response when it finishes. Nothing at all unless "sync.httplogger" logs info.
// Credentials, cookies, URL user info and lock tokens ("e2e-token" headers and query items)
// never reach the trace; bodies are peeked.
TANDREL_SYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation,
                                    QIODevice *device);

// The URL as logs may show it: without user info, and with the value of an "e2e-token"
// query item (a folder's lock token) written as "[redacted]".
TANDREL_SYNC_EXPORT QString urlText(const QUrl &url);

// A log text with the secrets that travel in URL paths written as "[redacted]": the token of a
// local-editing request ("openlocaleditor/<token>").
TANDREL_SYNC_EXPORT QString redactSecrets(const QString &text);

// "HEAD", "GET", "PUT", "POST", "DELETE", or the custom verb of the request (empty
// when it has none).
TANDREL_SYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation,
                                           const QNetworkRequest &request);

} // namespace TDC::HttpLogger
