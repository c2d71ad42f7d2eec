/*
 * Sends a form body and turns the server's reply into a single jsonReceived signal. setFormBody
 * prepares the request and belongs before the start of the job; finished then reads the reply
 * once. A network error yields an empty document, otherwise the parsed body goes out together with
 * a status code.
 */
#include "assistantapijob.h"

#include "httplogger.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace TDC {

Q_LOGGING_CATEGORY(lcAssistantApiJob, "cirrane.sync.ocsassistantconnector", QtInfoMsg)

void AssistantApiJob::setFormBody(const QByteArray &form)
{
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request().setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    setBody(form);
}

bool AssistantApiJob::finished()
{
    qCInfo(lcAssistantApiJob) << "AssistantApiJob of" << HttpLogger::urlText(reply()->request().url())
                              << "FINISHED WITH STATUS" << replyStatusString();
    const int httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcAssistantApiJob) << "Network error:" << HttpLogger::pathText(path())
                                     << HttpLogger::redactSecrets(errorString()) << httpStatusCode;
        // The body is not read on this path, so the code is the plain HTTP status, or 0 when the
        // server sent no answer.
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    static const QRegularExpression xmlStatusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression jsonStatusCode(QStringLiteral("\"statuscode\":(\\d+)"));
    const QString text = QString::fromUtf8(reply()->readAll());
    const QRegularExpression &statusCodeExpression =
        text.contains(QLatin1String("<?xml version=\"1.0\"?>")) ? xmlStatusCode : jsonStatusCode;
    // The HTTP status is the fallback: a 200 reply whose body holds "statuscode":404 reports 404,
    // and one without such a field reports 200.
    int statusCode = httpStatusCode;
    if (const QRegularExpressionMatch match = statusCodeExpression.match(text); match.hasMatch()) {
        statusCode = match.captured(1).toInt();
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A body that does not parse, XML for instance, is still reported: the receiver gets a null
    // document with the status found above.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcAssistantApiJob) << "Invalid JSON response:" << error.errorString();
    }
    emit jsonReceived(json, statusCode);
    return true;
}

} // namespace TDC
