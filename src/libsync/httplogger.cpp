#include "httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace TDC::HttpLogger {

Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

namespace {
    constexpr qint64 peekSize = 1024 * 1024;

    using HeaderList = QList<QNetworkReply::RawHeaderPair>;

    struct Message
    {
        QByteArray verb;
        QUrl url;
        QByteArray requestId;
        QString contentType;
        HeaderList headers;
        QIODevice *device = nullptr;
        bool sensitiveBody = false;
    };

    bool isTextBody(const QString &contentType)
    {
        static const QRegularExpression textPattern(
            QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
        return textPattern.match(contentType).hasMatch();
    }

    QByteArray headerValue(const QByteArray &name, const QByteArray &value)
    {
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
        return value;
    }

    QString bodyText(const Message &message)
    {
        const qint64 size = message.device ? message.device->size() : 0;
        if (size <= 0) {
            return {};
        }
        if (message.sensitiveBody || !isTextBody(message.contentType)) {
            return QStringLiteral("%1 bytes of %2 data").arg(size).arg(message.contentType);
        }
        if (!message.device->isOpen()) {
            message.device->open(QIODevice::ReadOnly);
        }
        QString text = QString::fromUtf8(message.device->peek(peekSize));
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
        return request.attribute(SensitiveBodyAttribute).toBool();
    }
} // namespace

QString redactSecrets(const QString &text)
{
    static const QRegularExpression pathToken(QStringLiteral("(openlocaleditor/)[^/?#\\s\"]+"));
    QString redacted = text;
    return redacted.replace(pathToken, QStringLiteral("\\1[redacted]"));
}

QString urlText(const QUrl &url)
{
    static const QString tokenItem = QStringLiteral("e2e-token");
    QUrlQuery query(url);
    if (!query.hasQueryItem(tokenItem)) {
        return redactSecrets(url.toString(QUrl::RemoveUserInfo));
    }
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (auto &[name, value] : items) {
        if (name == tokenItem) {
            value = QStringLiteral("[redacted]");
        }
    }
    query.setQueryItems(items);
    QUrl redacted = url;
    redacted.setQuery(query);
    return redactSecrets(redacted.toString(QUrl::RemoveUserInfo));
}

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    if (!lcNetworkHttp().isInfoEnabled()) {
        return;
    }
    const QNetworkRequest request = reply->request();
    logHttp({requestVerb(operation, request), request.url(), request.rawHeader("X-Request-ID"),
             request.header(QNetworkRequest::ContentTypeHeader).toString(), requestHeaders(request), device,
             hasSensitiveBody(request)});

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
