#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace TDC {

class AssistantApiJob;
class JsonApiJob;

// The client of the server's task-processing API for the assistant chat: task types,
// tasks, scheduling a question and deleting a task. One request of each kind at a time;
// replies are handed on unread, and a status outside 200 to 299 is reported first.
class TANDREL_SYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT

public:
    explicit OcsAssistantConnector(const AccountPtr &account, QObject *parent = nullptr);
    ~OcsAssistantConnector() override;

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
                      const QString &appId, const QString &customId);
    void deleteTask(qint64 taskId);

    // The form of a scheduled task, percent-encoded.
    static QByteArray scheduleForm(const QString &input, const QString &taskType, const QStringList &history,
                                   const QString &appId, const QString &customId);

signals:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &context, int statusCode);

private:
    // Logs the reply and reports a status outside 200 to 299, before the result signal.
    void handleReply(const QString &context, const QJsonDocument &json, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteJob;
};

} // namespace TDC
