/*
 * Fetches one account's notifications once and turns each JSON entry into an Activity with its
 * action links. A handler serves a single request: startFetchNotifications either refuses or sends
 * the job, and the handler deletes itself after a refusal or once the answer is handled. The ETag
 * of the last 200 answer is kept in the account state and sent along, so that an unchanged list is
 * answered with 304. A usable answer is emitted as two lists, the notifications and the calls
 * still ringing, followed by jobFinished.
 */
#include "servernotificationhandler.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "abstractcredentials.h"
#include "networkjobs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcServerNotification, "cirrane.gui.servernotification", QtInfoMsg)

namespace {
const auto notificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
const char accountStateProperty[] = "td_account_state";
// Calls that started longer ago than this no longer ring.
constexpr qint64 ringingSeconds = 120;

bool isChatObject(const QString &objectType)
{
    return objectType == QLatin1String("chat") || objectType == QLatin1String("call")
        || objectType == QLatin1String("room");
}

} // namespace

AccountState *ServerNotificationHandler::accountStateOf(QObject *job) const
{
    // The job names the account state it was started for; that state is read only while
    // it lives (an account removed during the request is gone when the answer comes).
    AccountState *named = job ? job->property(accountStateProperty).value<AccountState *>() : nullptr;
    return named && named == _accountState ? named : nullptr;
}

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

// Returns false when nothing is sent; the handler is then already due for deletion and jobFinished
// is not emitted, so a caller must not wait for it.
bool ServerNotificationHandler::startFetchNotifications()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    const Capabilities capabilities = account->capabilities();
    // Only valid capabilities that lack notifications stop the request; as long as they are not
    // valid the server is asked anyway.
    if (capabilities.isValid() && !capabilities.notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationJob = new JsonApiJob(account, notificationsPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this,
            &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    // Both slots find the account state again through this property, so it has to be set before
    // the job starts.
    _notificationJob->setProperty(accountStateProperty, QVariant::fromValue(_accountState.data()));
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // The ETag of a failed answer must not be kept: the next request would then name a list that
    // was never read.
    if (statusCode != 200) {
        return;
    }
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    if (AccountState *state = accountStateOf(sender())) {
        state->setNotificationsEtagResponseHeader(value);
    }
}

void ServerNotificationHandler::finish()
{
    // deleteLater only posts the deletion, so the handler still exists while jobFinished is
    // emitted.
    deleteLater();
    emit jobFinished();
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        finish();
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        finish();
        return;
    }
    // sender() is set only while a signal is being handled; called directly, this slot would find
    // no state and drop the answer. The same happens when the account went away during the
    // request.
    AccountState *state = accountStateOf(sender());
    if (!state || state->notificationsEtagResponseHeader().isEmpty()) {
        qCInfo(lcServerNotification) << "Notifications ETag header is the same as before, no new notifications.";
        finish();
        return;
    }
    ActivityList notifications;
    ActivityList calls;
    const QJsonArray data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &element : data) {
        notifications.append(notificationActivity(element.toObject(), *state, calls));
    }
    // Both lists are emitted even when empty, and a ringing call is in both.
    emit newNotificationList(notifications);
    emit newIncomingCallsList(calls);
    finish();
}

Activity ServerNotificationHandler::notificationActivity(const QJsonObject &json, const AccountState &state,
                                                         ActivityList &calls) const
{
    const AccountPtr account = state.account();
    Activity activity = Activity::fromJson(json, account);
    activity._type = Activity::NotificationType;
    activity._id = json.value(QStringLiteral("notification_id")).toInteger();

    const QJsonObject richParameters = json.value(QStringLiteral("subjectRichParameters")).toObject();
    for (auto it = richParameters.constBegin(); it != richParameters.constEnd(); ++it) {
        const QJsonObject parameter = it->toObject();
        Activity::RichSubjectParameter rich;
        rich.type = parameter.value(QStringLiteral("type")).toString();
        rich.id = parameter.value(QStringLiteral("id")).toString();
        rich.name = parameter.value(QStringLiteral("name")).toString();
        activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(rich));
    }
    if (json.contains(QStringLiteral("shouldNotify"))) {
        const QJsonValue shouldNotify = json.value(QStringLiteral("shouldNotify"));
        // A value that is not a boolean counts as true; without the key the activity keeps what it
        // had.
        activity._shouldNotify = shouldNotify.isBool() ? shouldNotify.toBool() : true;
    }

    if (isChatObject(activity._objectType)) {
        // "abc12/345" gives the conversation "abc12" and, for a chat, the message "345". An empty
        // object_id still splits into one empty part, so first() has something to return.
        const QStringList parts = json.value(QStringLiteral("object_id")).toString().split(QLatin1Char('/'));
        ActivityLink reply;
        reply._label = tr("Reply");
        reply._verb = "REPLY";
        reply._primary = true;
        TolviNotificationData &chat = activity._tolviNotificationData;
        chat._conversationToken = parts.first();
        if (activity._objectType == QLatin1String("chat") && parts.size() >= 2) {
            chat._messageId = parts.last();
        } else {
            qCInfo(lcServerNotification) << "Replying directly to Tolvi conversation" << chat._conversationToken
                                         << "will not be possible because the notification doesn't contain the message ID.";
        }
        const auto user = activity._subjectRichParameters.constFind(QStringLiteral("user"));
        if (user != activity._subjectRichParameters.constEnd()) {
            // In a call with a known user Reply is not primary and goes behind the other links;
            // otherwise it is primary and goes first.
            if (activity._objectType == QLatin1String("call")) {
                reply._primary = false;
            }
            chat._userAvatar = account->url().toString() + QStringLiteral("/index.php/avatar/")
                + user->value<Activity::RichSubjectParameter>().id + QStringLiteral("/128");
        }
        // A call that began 119 seconds ago rings, one of 120 does not; a start in the future
        // gives a negative number and rings too. The copy is taken before Reply is added, so it
        // lacks that link.
        if (activity._objectType == QLatin1String("call")
            && activity._dateTime.secsTo(_clock()) < ringingSeconds) {
            calls.append(activity);
        }
        if (reply._primary) {
            activity._links.prepend(reply);
        } else {
            activity._links.append(reply);
        }
    }

    // Chat rows got Reply above and so no Dismiss; a remote share without links stays without.
    if (activity._objectType != QLatin1String("remote_share") && activity._links.isEmpty()) {
        ActivityLink dismiss;
        dismiss._label = tr("Dismiss");
        dismiss._verb = "DELETE";
        dismiss._primary = true;
        activity._links.append(dismiss);
    }

    QUrl link(json.value(QStringLiteral("link")).toString(), QUrl::TolerantMode);
    if (!link.isEmpty()) {
        const QUrl accountUrl = account->url();
        // A link such as "/apps/x" names no host and gets the account's scheme and host, then its
        // port below: 8443 if the account's URL names that, none if it names no port.
        if (link.host().isEmpty()) {
            link.setScheme(accountUrl.scheme());
            link.setHost(accountUrl.host());
        }
        if (link.port() == -1) {
            link.setPort(accountUrl.port());
        }
    }
    activity._link = link;
    return activity;
}

} // namespace TDC
