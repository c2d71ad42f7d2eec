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
// Credentials, cookies and lock tokens ("e2e-token" headers) never reach the trace, and the
// URL is shown as urlText shows it; bodies are peeked.
TANDREL_SYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation,
                                    QIODevice *device);

// The URL as logs may show it, the one rule for every log line that names an address:
// without user info; a path segment that carries a token (local editing, share links,
// login flows, direct downloads, public shares) and the value of every query item but a
// few harmless ones ("format", "limit", "path"...) written as "[redacted]".
TANDREL_SYNC_EXPORT QString urlText(const QUrl &url);

// A request path relative to the account's or the WebDAV URL, its tokens redacted as urlText does.
TANDREL_SYNC_EXPORT QString pathText(const QString &path);

// A log text (an error text that names the request's address, say) with every address and
// path in it shown as urlText shows it.
TANDREL_SYNC_EXPORT QString redactSecrets(const QString &text);

// "HEAD", "GET", "PUT", "POST", "DELETE", or the custom verb of the request (empty
// when it has none).
TANDREL_SYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation,
                                           const QNetworkRequest &request);

} // namespace TDC::HttpLogger
