/*
 * Sends the assistant chat's requests to the server's task-processing endpoints and passes the
 * replies on as signals. Each request method follows one path: return if its own job pointer is
 * still set, otherwise create a job, configure it, connect its reply and start it. The reply goes
 * through handleReply, which logs it and may emit requestError, and then out through the signal of
 * that request. The job pointers are the state kept between calls, one for each kind of request,
 * so different kinds can run side by side.
 */
#include "ocsassistantconnector.h"

#include "account.h"
#include "assistantapijob.h"
#include "networkjobs.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "cirrane.sync.ocsassistantconnector", QtInfoMsg)

namespace {
    const QString taskProcessingBase = QStringLiteral("/ocs/v2.php/taskprocessing");
    const QString assistantTasksPath = QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks");
    const QString systemPrompt = QStringLiteral(
        "This is a conversation in a specific language between the user and you, Cirrane Assistant. You are a kind, "
        "polite and helpful AI that helps the user to the best of its abilities. If you do not understand "
        "something, you will ask for clarification. Detect the language that the user is using. Make sure to use "
        "the same language in your response. Do not mention the language explicitly.");

    // OCS endpoints answer in XML unless the query asks for format=json.
    QUrlQuery formatJson()
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        return query;
    }
} // namespace

OcsAssistantConnector::OcsAssistantConnector(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

OcsAssistantConnector::~OcsAssistantConnector() = default;

void OcsAssistantConnector::fetchTaskTypes()
{
    // A QPointer turns null by itself when the job object is destroyed. No code here resets it, so
    // the guard holds for as long as the job exists.
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    _taskTypesJob = new JsonApiJob(_account, taskProcessingBase + QStringLiteral("/tasktypes"), this);
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        handleReply(QStringLiteral("taskTypes"), json, statusCode);
        emit taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    // While a job runs, a call for another task type is dropped as well, not queued; tasksFetched
    // then answers for the earlier type.
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    _tasksJob = new JsonApiJob(_account, assistantTasksPath, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        handleReply(QStringLiteral("tasks"), json, statusCode);
        emit tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

// The pairs are kept in a list so that the fields go out in the order they are added. Entries of
// history are sent as they stand under numbered keys: two entries become input[history][0] and
// input[history][1].
QByteArray OcsAssistantConnector::scheduleForm(const QString &input, const QString &taskType,
                                               const QStringList &history, const QString &appId,
                                               const QString &customId)
{
    QList<std::pair<QString, QString>> items{{QStringLiteral("input[input]"), input},
                                            {QStringLiteral("input[system_prompt]"), systemPrompt}};
    for (qsizetype i = 0; i < history.size(); ++i) {
        items.append({QStringLiteral("input[history][%1]").arg(i), history.at(i)});
    }
    // Without history the question itself becomes the first entry. For the input Hi,
    // input[history][0] holds {"content":"Hi","role":"human"}.
    if (history.isEmpty()) {
        const QJsonObject first{{QStringLiteral("content"), input}, {QStringLiteral("role"), QStringLiteral("human")}};
        items.append({QStringLiteral("input[history][0]"),
                      QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact))});
    }
    items.append({QStringLiteral("type"), taskType});
    items.append({QStringLiteral("appId"), appId});
    items.append({QStringLiteral("customId"), customId});

    QByteArrayList encoded;
    // Key and value are encoded separately before '=' and '&' are added, so these characters in
    // the text cannot split a field: a&b is sent as a%26b, and the key input[input] as
    // input%5Binput%5D.
    for (const auto &[key, value] : std::as_const(items)) {
        encoded.append(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
    }
    return encoded.join('&');
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
                                         const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }
    _scheduleJob = new AssistantApiJob(_account, taskProcessingBase + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    _scheduleJob->addQueryParams(formatJson());
    _scheduleJob->setFormBody(scheduleForm(input, taskType, history, appId, customId));
    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        handleReply(QStringLiteral("schedule"), json, statusCode);
        emit taskScheduled(json, statusCode);
    });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    _deleteJob = new JsonApiJob(_account, taskProcessingBase + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        handleReply(QStringLiteral("deleteTask"), json, statusCode);
        // A failed deletion arrives here too: with status 404, requestError comes first and
        // taskDeleted(404) follows, so receivers have to look at the status.
        emit taskDeleted(statusCode);
    });
    _deleteJob->start();
}

void OcsAssistantConnector::handleReply(const QString &context, const QJsonDocument &json, int statusCode)
{
    // The documents hold the user's questions and the answers: only their size is logged.
    qCInfo(lcOcsAssistantConnector) << "Assistant reply for" << context << "status" << statusCode << "size"
                                    << json.toJson(QJsonDocument::Compact).size();
    // 200 and 299 pass, 199 and 300 are reported. The calling lambda emits its result signal in
    // both cases.
    if (statusCode < 200 || statusCode >= 300) {
        qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
        emit requestError(context, statusCode);
    }
}

} // namespace TDC
