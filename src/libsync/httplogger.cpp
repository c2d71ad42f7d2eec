/*
 * Turns an HTTP exchange into two trace lines and supplies the redaction that other log lines use
 * too. logRequest fills a Message for the request at once and another when the reply finishes, and
 * logHttp formats both, passing headers through headerValue, the address through urlText and the
 * body through bodyText. urlText and pathText share one path rule, and redactSecrets applies
 * urlText inside free text. The caller hands over the reply before it has finished, because the
 * response line hangs on its finished signal.
 */
#include "httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

namespace TDC::HttpLogger {

// The QtWarningMsg threshold keeps info messages off by default, so a logging rule has to enable
// them before any line is written.
Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

namespace {
    constexpr qint64 peekSize = 1024 * 1024;

    using HeaderList = QList<QNetworkReply::RawHeaderPair>;

    // Filled by position in logRequest, so the order of the fields must match both initialisers
    // there.
    struct Message
    {
        QByteArray verb;
        QUrl url;
        QByteArray requestId;
        QString contentType;
        HeaderList headers;
        // Not owned, and null for a request without a body. It also decides the direction: a
        // device that is a QNetworkReply makes the message a response.
        QIODevice *device = nullptr;
        bool sensitiveBody = false;
    };

    bool isTextBody(const QString &contentType)
    {
        // An application type must end or continue with ";" after the name: "application/json;
        // charset=utf-8" matches, "application/json-seq" does not. An empty type fails as well, so
        // its body is logged as a size.
        static const QRegularExpression textPattern(
            QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
        return textPattern.match(contentType).hasMatch();
    }

    QByteArray headerValue(const QByteArray &name, const QByteArray &value)
    {
        // The scheme word stays readable: "Bearer abc" becomes "Bearer [redacted]". Any value
        // without that exact prefix is shown as "Basic [redacted]".
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            return (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic"))
                + " [redacted]";
        }
        static const QByteArrayList secretHeaders{"Proxy-Authorization", "Cookie", "Set-Cookie", "e2e-token"};
        for (const QByteArray &secret : secretHeaders) {
            if (name.compare(secret, Qt::CaseInsensitive) == 0) {
                return QByteArrayLiteral("[redacted]");
            }
        }
        // Redirect targets can carry tokens in their path or query, so they follow the same rule
        // as the request address.
        if (name.compare("Location", Qt::CaseInsensitive) == 0
            || name.compare("Content-Location", Qt::CaseInsensitive) == 0) {
            return urlText(QUrl::fromEncoded(value)).toUtf8();
        }
        return value;
    }

    QString bodyText(const Message &message)
    {
        // A reply is a sequential device, whose size() is the number of bytes still unread. If a
        // slot connected to finished earlier has read the body, the response line shows no data.
        const qint64 size = message.device ? message.device->size() : 0;
        if (size <= 0) {
            return {};
        }
        if (message.sensitiveBody || !isTextBody(message.contentType)) {
            return QStringLiteral("%1 bytes of %2 data").arg(size).arg(message.contentType);
        }
        // peek needs an open device; one opened here is left open.
        if (!message.device->isOpen()) {
            message.device->open(QIODevice::ReadOnly);
        }
        // Peeking leaves the data in place for the upload or for the reader of the reply.
        QString text = QString::fromUtf8(message.device->peek(peekSize));
        // The count is in bytes: a body of 1048676 bytes shows its first 1048576 and then
        // "...(100bytes elided)".
        if (size > peekSize) {
            text += QStringLiteral("...(%1bytes elided)").arg(size - peekSize);
        }
        return text;
    }

    void logHttp(const Message &message)
    {
        const auto reply = qobject_cast<QNetworkReply *>(message.device);
        QString line = QString::fromLatin1(message.requestId) + QStringLiteral(": ");
        line += reply ? QStringLiteral("Response: ") : QStringLiteral("Request: ");
        line += QString::fromLatin1(message.verb);
        // Without an HTTP response, such as after a failed connection, the attribute is unset and
        // the status reads 0.
        if (reply) {
            line += QLatin1Char(' ') + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        }
        line += QLatin1Char(' ') + urlText(message.url) + QStringLiteral(" Header: { ");
        for (const auto &[name, value] : message.headers) {
            line += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(headerValue(name, value))
                + QStringLiteral(", ");
        }
        line += QStringLiteral("} Data: [") + bodyText(message) + QLatin1Char(']');
        qCInfo(lcNetworkHttp).noquote() << line;
    }

    HeaderList requestHeaders(const QNetworkRequest &request)
    {
        HeaderList headers;
        const QByteArrayList names = request.rawHeaderList();
        headers.reserve(names.size());
        for (const QByteArray &name : names) {
            headers.append({name, request.rawHeader(name)});
        }
        return headers;
    }

    bool hasSensitiveBody(const QNetworkRequest &request)
    {
        // An unset attribute reads as false, so a text body is printed unless the request was
        // marked.
        return request.attribute(SensitiveBodyAttribute).toBool();
    }

    const QString redacted = QStringLiteral("[redacted]");

    // Query items whose values tell what was asked and carry nothing secret; every other
    // value (tokens, user names, search terms, messages) is redacted.
    bool isHarmlessQueryKey(const QString &key)
    {
        // The match is exact and case-sensitive. An unlisted key is redacted, so a new parameter
        // stays hidden until it is added here.
        static const QStringList harmless {
            QStringLiteral("format"),
            QStringLiteral("limit"),
            QStringLiteral("offset"),
            QStringLiteral("since"),
            QStringLiteral("sort"),
            QStringLiteral("cursor"),
            QStringLiteral("page"),
            QStringLiteral("perPage"),
            QStringLiteral("previews"),
            QStringLiteral("absolute"),
            QStringLiteral("applicable"),
            QStringLiteral("reshares"),
            QStringLiteral("subfiles"),
            QStringLiteral("shared_with_me"),
            QStringLiteral("itemType"),
            QStringLiteral("lookup"),
            QStringLiteral("object_type"),
            QStringLiteral("object_id"),
            QStringLiteral("service"),
            QStringLiteral("editorId"),
            QStringLiteral("taskType"),
            QStringLiteral("path"),
            QStringLiteral("dir"),
            QStringLiteral("version"),
            QStringLiteral("platform"),
            QStringLiteral("channel"),
            QStringLiteral("v"),
        };
        return harmless.contains(key);
    }

    // True when the path segment after segments[index] is a token: the local-editing token
    // ("openlocaleditor/<token>"), a share link ("index.php/s/<token>", or "s/<token>" at the
    // start of a server's path), a login flow ("login/v2/flow/<token>"), a direct download
    // ("direct/<token>") or a public share's WebDAV root ("public-files/<token>").
    bool isTokenMarker(const QStringList &segments, qsizetype index, bool serverPath)
    {
        const QString &segment = segments.at(index);
        const QString previous = index > 0 ? segments.at(index - 1) : QString();
        if (segment == QLatin1String("openlocaleditor") || segment == QLatin1String("public-files")) {
            return true;
        }
        // A path with a leading "/" splits into an empty first segment, so index 1 is the first
        // real one: "/s/abc" gives "", "s", "abc". In a relative path, "s" there may be an
        // ordinary folder.
        if (segment == QLatin1String("s")) {
            return previous == QLatin1String("index.php") || (serverPath && index == 1);
        }
        if (segment == QLatin1String("direct")) {
            return previous == QLatin1String("remote.php") || (serverPath && index == 1);
        }
        return segment == QLatin1String("flow") && previous == QLatin1String("v2");
    }

    QString redactedPath(const QString &path, bool serverPath)
    {
        QStringList segments = path.split(QLatin1Char('/'));
        // Stops one short of the end, since a marker needs a following segment.
        // "/index.php/s/abc/download" becomes "/index.php/s/[redacted]/download"; the extra
        // increment keeps the replaced segment from being tested as a marker.
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            if (isTokenMarker(segments, i, serverPath) && !segments.at(i + 1).isEmpty()) {
                segments[++i] = redacted;
            }
        }
        return segments.join(QLatin1Char('/'));
    }
} // namespace

QString pathText(const QString &path)
{
    return redactedPath(path, false);
}

QString urlText(const QUrl &url)
{
    // The query and fragment are cut off here and appended below in redacted form.
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!shown.path().isEmpty()) {
        // Decoding before the split lets a percent-encoded marker be recognised. A URL without a
        // scheme counts as relative and gets the narrower marker rules.
        shown.setPath(redactedPath(shown.path(QUrl::FullyDecoded), !url.isRelative()), QUrl::DecodedMode);
    }
    QString text = shown.toString();
    if (url.hasQuery()) {
        QStringList items = url.query(QUrl::PrettyDecoded).split(QLatin1Char('&'));
        for (QString &item : items) {
            const qsizetype equals = item.indexOf(QLatin1Char('='));
            const QString key = equals >= 0 ? item.left(equals) : item;
            // The key is decoded for the lookup only. An item without "=" may itself be the
            // secret, so it is replaced whole: "format=json&token=abc&xyz" becomes
            // "format=json&token=[redacted]&[redacted]".
            if (!isHarmlessQueryKey(QUrl::fromPercentEncoding(key.toUtf8()))) {
                item = equals >= 0 ? key + QLatin1Char('=') + redacted : redacted;
            }
        }
        text += QLatin1Char('?') + items.join(QLatin1Char('&'));
    }
    if (url.hasFragment()) {
        text += QLatin1Char('#') + redacted;
    }
    return text;
}

QString redactSecrets(const QString &text)
{
    // Each word that may hold an address or a path goes through the rule of urlText.
    static const QRegularExpression word(QStringLiteral("[^\\s\"'<>(),;]*[/?][^\\s\"'<>(),;]*"));
    QString result;
    // End of the last word handled; the text between words is copied unchanged from here.
    qsizetype done = 0;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += urlText(QUrl(match.captured(), QUrl::TolerantMode));
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    // Checked once per request: enabling the category later adds no response line for a reply
    // already under way.
    if (!lcNetworkHttp().isInfoEnabled()) {
        return;
    }
    const QNetworkRequest request = reply->request();
    logHttp({requestVerb(operation, request), request.url(), request.rawHeader("X-Request-ID"),
             request.header(QNetworkRequest::ContentTypeHeader).toString(), requestHeaders(request), device,
             hasSensitiveBody(request)});

    // With the reply as context object, the connection ends with it and the captured pointer stays
    // valid. The request's X-Request-ID is used again so that the two lines can be paired, while
    // the address comes from the reply and may differ after a redirect.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const QNetworkRequest request = reply->request();
        logHttp({requestVerb(reply->operation(), request), reply->url(), request.rawHeader("X-Request-ID"),
                 reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply,
                 hasSensitiveBody(request)});
    });
}

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

} // namespace TDC::HttpLogger
