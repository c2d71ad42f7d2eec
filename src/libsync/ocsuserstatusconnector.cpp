/*
 * Reads and changes the user's online state and status message on the server, and fetches the
 * predefined statuses. Requests go out through startJob, which connects each one to the handler
 * that deals with its reply. _userStatus is the local copy of the status; handlers update it and
 * compare the online state before and after to decide on serverUserStatusChanged. Setting a status
 * can take two requests whose replies come in either order, and two flags hold the follow-up fetch
 * back until the online state has been answered.
 */
#include "ocsuserstatusconnector.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "cirrane.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {
    const QString userStatusApiBase = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    const QString userStatusPath = userStatusApiBase + QStringLiteral("/user_status");

    void logResponse(const QString &label, const QJsonDocument &json, int statusCode)
    {
        qCDebug(lcOcsUserStatusConnector) << "Response from:" << label << "Status:" << statusCode << "Json:" << json;
    }

    // In the user's own status clearAt is a plain number of seconds since 1970, unlike the object
    // in a predefined status that jsonToClearAt reads. A missing or null value gives an empty
    // Optional: no clear time.
    Optional<ClearAt> jsonReadClearAtTimestamp(const QJsonObject &object)
    {
        const QJsonValue value = object.value(QStringLiteral("clearAt"));
        if (value.isUndefined() || value.isNull()) {
            return {};
        }
        ClearAt clearAt;
        clearAt.kind = ClearAtKind::Timestamp;
        // Read in 64 bits: a time after 2038 does not fit an int and would read as 0.
        clearAt.timestamp = static_cast<uint64_t>(value.toInteger(0));
        return clearAt;
    }

    UserStatus jsonToCurrentUserStatus(const QJsonObject &object)
    {
        return UserStatus(object.value(QStringLiteral("messageId")).toString(),
                          object.value(QStringLiteral("message")).toString().trimmed(),
                          object.value(QStringLiteral("icon")).toString().trimmed(),
                          UserStatus::onlineStatusFromWord(object.value(QStringLiteral("status")).toString()),
                          object.value(QStringLiteral("messageIsPredefined")).toBool(false),
                          jsonReadClearAtTimestamp(object));
    }

    // Used for the fetched status and for the reply to a new online state. When data is not an
    // object, for example an empty array, the result comes from a default with the word "online",
    // no message, no icon and no clear time.
    UserStatus parseUserStatusReply(const QJsonDocument &json)
    {
        const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
        if (data.isObject()) {
            return jsonToCurrentUserStatus(data.toObject());
        }
        static const QJsonObject defaultObject{{QStringLiteral("icon"), QString()},
                                               {QStringLiteral("message"), QString()},
                                               {QStringLiteral("status"), QStringLiteral("online")},
                                               {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
                                               {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")}};
        return jsonToCurrentUserStatus(defaultObject);
    }

    // A predefined status gives its clear time relative to the moment it is set:
    // {"type":"period","time":1800} becomes a period of 1800 seconds,
    // {"type":"end-of","time":"week"} the end of the week. An object without a type counts as a
    // period.
    Optional<ClearAt> jsonToClearAt(const QJsonObject &object)
    {
        const QJsonValue value = object.value(QStringLiteral("clearAt"));
        if (!value.isObject()) {
            return {};
        }
        const QJsonObject clearAtObject = value.toObject();
        const QString type = clearAtObject.value(QStringLiteral("type")).toString(QStringLiteral("period"));
        ClearAt clearAt;
        if (type == QLatin1String("period")) {
            clearAt.kind = ClearAtKind::Period;
            clearAt.period = clearAtObject.value(QStringLiteral("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            clearAt.kind = ClearAtKind::EndOf;
            clearAt.endOf = clearAtObject.value(QStringLiteral("time")).toString(QStringLiteral("day"));
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    // The message is marked as predefined, which later makes setUserStatusMessage send the id
    // instead of the text.
    UserStatus jsonToPredefinedStatus(const QJsonObject &object)
    {
        return UserStatus(object.value(QStringLiteral("id")).toString(QStringLiteral("no-id")),
                          object.value(QStringLiteral("message")).toString(QStringLiteral("No message")),
                          object.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")),
                          UserStatus::OnlineStatus::Online, true, jsonToClearAt(object));
    }

    QList<UserStatus> jsonToPredefinedStatusList(const QJsonArray &array)
    {
        QList<UserStatus> statuses;
        for (const QJsonValue &element : array) {
            if (element.isObject()) {
                statuses.append(jsonToPredefinedStatus(element.toObject()));
            }
        }
        return statuses;
    }

    qint64 clearAtEndOfToTimestamp(const ClearAt &clearAt)
    {
        const QDate today = QDate::currentDate();
        if (clearAt.endOf == QLatin1String("day")) {
            // The day ends at the first moment of tomorrow in local time. startOfDay also copes
            // with days whose midnight is skipped by a clock change.
            return today.addDays(1).startOfDay().toSecsSinceEpoch();
        }
        if (clearAt.endOf == QLatin1String("week")) {
            // The week ends when Monday begins; Qt counts Monday as 1 and Sunday as 7. On a
            // Wednesday 8 - 3 adds 5 days, on a Sunday 8 - 7 adds 1, and on a Monday 7 days lead
            // to the next Monday.
            return today.addDays(8 - today.dayOfWeek()).startOfDay().toSecsSinceEpoch();
        }
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt.endOf;
        return QDateTime::currentDateTime().toSecsSinceEpoch();
    }

    QJsonValue clearAtValue(const Optional<ClearAt> &clearAt)
    {
        if (!clearAt) {
            return QJsonValue::Null;
        }
        return OcsUserStatusConnector::clearAtToEpochSeconds(*clearAt);
    }
} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    // The capabilities are read once, so a later change of them does not reach this object. The
    // account must not be null here, while startJob checks it again for each request.
    const Capabilities &capabilities = account->capabilities();
    _userStatusSupported = capabilities.userStatus();
    _userStatusEmojisSupported = capabilities.userStatusSupportsEmoji();
    _userStatusBusySupported = capabilities.userStatusSupportsBusy();
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

// Period and EndOf are counted from the moment of the call, so a period of 1800 gives now plus
// half an hour; a Timestamp passes through unchanged.
qint64 OcsUserStatusConnector::clearAtToEpochSeconds(const ClearAt &clearAt)
{
    switch (clearAt.kind) {
    case ClearAtKind::Period:
        return QDateTime::currentDateTime().addSecs(clearAt.period).toSecsSinceEpoch();
    case ClearAtKind::EndOf:
        return clearAtEndOfToTimestamp(clearAt);
    case ClearAtKind::Timestamp:
        return static_cast<qint64>(clearAt.timestamp);
    }
    return 0;
}

// When no request can be made, failure has already been emitted by the time null is returned, so
// callers do not report it again.
JsonApiJob *OcsUserStatusConnector::startJob(const QString &path, SimpleApiJob::Verb verb, const QJsonDocument &body,
                                             void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int),
                                             Error failure)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account || !account->credentials()) {
        qCWarning(lcOcsUserStatusConnector) << "No user status request without an account and its credentials";
        emit error(failure);
        return nullptr;
    }
    // No parent: a request holds its account, so the last one to end may take the account and
    // this connector with it; as the connector's child it would then be deleted twice.
    auto *job = new JsonApiJob(account, path);
    job->setVerb(verb);
    // Callers that pass {} hand over a null document and so send no body.
    if (!body.isNull()) {
        job->setBody(body);
    }
    // With this as the receiver the connection ends when the connector is destroyed, which matters
    // because the job has no parent and can outlive it.
    connect(job, &JsonApiJob::jsonReceived, this, handler);
    job->start();
    return job;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob =
        startJob(userStatusPath, SimpleApiJob::Verb::Get, {}, &OcsUserStatusConnector::onUserStatusFetched,
                                 Error::CouldNotFetchUserStatus);
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    if (_getPredefinedStausesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    _getPredefinedStausesJob = startJob(userStatusApiBase + QStringLiteral("/predefined_statuses"),
                                        SimpleApiJob::Verb::Get, {}, &OcsUserStatusConnector::onPredefinedStatusesFetched,
                                        Error::CouldNotFetchPredefinedUserStatuses);
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    // One change at a time, because _onlineStatusPending and _fetchWhenOnlineStatusSet describe a
    // single pair of requests. A call during a running change is dropped, not queued.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }
    // The online state is sent only if it differs from the last known one, while the message step
    // follows in either case. Both requests may then be under way together.
    if (userStatus.state() != _userStatus.state()) {
        setUserStatusOnlineStatus(userStatus.state());
    }
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    const QJsonObject body{{QStringLiteral("statusType"), UserStatus::onlineStatusWord(onlineStatus)}};
    _setOnlineStatusJob = startJob(userStatusPath + QStringLiteral("/status"), SimpleApiJob::Verb::Put,
                                   QJsonDocument(body), &OcsUserStatusConnector::onUserStatusOnlineStatusSet,
                                   Error::CouldNotSetUserStatus);
    // If startJob returned null, no reply will come to clear the flag, so it has to be false.
    _onlineStatusPending = _setOnlineStatusJob != nullptr;
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    // The id and the clear time are enough here; text and icon are not sent. This branch comes
    // before the emoji check, so predefined messages do not depend on emoji support.
    if (userStatus.messagePredefined()) {
        const QJsonObject body{{QStringLiteral("messageId"), userStatus.id()},
                               {QStringLiteral("clearAt"), clearAtValue(userStatus.clearAt())}};
        _setMessageJob = startJob(userStatusPath + QStringLiteral("/message/predefined"), SimpleApiJob::Verb::Put,
                                  QJsonDocument(body), &OcsUserStatusConnector::onUserStatusMessageSet,
                              Error::CouldNotSetUserStatus);
        return;
    }
    if (!_userStatusEmojisSupported) {
        emit error(Error::EmojisNotSupported);
        return;
    }
    // An empty icon is sent as null, not as an empty string.
    const QJsonObject body{
        {QStringLiteral("statusIcon"), userStatus.icon().isEmpty() ? QJsonValue() : QJsonValue(userStatus.icon())},
        {QStringLiteral("message"), userStatus.message()},
        {QStringLiteral("clearAt"), clearAtValue(userStatus.clearAt())}};
    _setMessageJob = startJob(userStatusPath + QStringLiteral("/message/custom"), SimpleApiJob::Verb::Put,
                              QJsonDocument(body), &OcsUserStatusConnector::onUserStatusMessageSet,
                              Error::CouldNotSetUserStatus);
}

void OcsUserStatusConnector::clearMessage()
{
    _clearMessageJob = startJob(userStatusPath + QStringLiteral("/message"), SimpleApiJob::Verb::Delete, {},
                                &OcsUserStatusConnector::onMessageCleared, Error::CouldNotClearMessage);
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    return _userStatusBusySupported;
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        emit error(Error::CouldNotFetchUserStatus);
        return;
    }
    // The old state is saved first because the reply overwrites _userStatus. A changed message
    // alone emits userStatusFetched but not serverUserStatusChanged.
    const auto previousState = _userStatus.state();
    _userStatus = parseUserStatusReply(json);
    emit userStatusFetched(_userStatus);
    if (_userStatus.state() != previousState) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        emit error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!data.isArray()) {
        return;
    }
    emit predefinedStatusesFetched(jsonToPredefinedStatusList(data.toArray()));
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    // Both flags are handled before the status code is looked at, so a fetch held back by
    // onUserStatusMessageSet starts even if setting the online state failed. The exchange resets
    // the flag as it reads it, so it serves for one fetch.
    _onlineStatusPending = false;
    if (std::exchange(_fetchWhenOnlineStatusSet, false)) {
        fetchUserStatus();
    }
    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto previousState = _userStatus.state();
    // Only the state is taken from this reply; message, icon and clear time stay as they were.
    _userStatus.setState(parseUserStatusReply(json).state());
    emit userStatusSet();
    if (_userStatus.state() != previousState) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }
    // A fetch made while the online state is still being set could bring back the old state. If
    // the message reply comes first, the fetch is left to onUserStatusOnlineStatusSet; if it comes
    // second, the flag is already false and the fetch starts here.
    if (_onlineStatusPending) {
        _fetchWhenOnlineStatusSet = true;
    } else {
        fetchUserStatus();
    }
    // This does not wait for the fetch, so userStatus() may still give the old message. A change
    // that took two requests emits the signal twice when both succeed.
    emit userStatusSet();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    if (statusCode != 200) {
        emit error(Error::CouldNotClearMessage);
        return;
    }
    // Nothing of the old message is kept, but the online state is carried over, because the
    // request removed the message alone.
    UserStatus cleared;
    cleared.setState(_userStatus.state());
    _userStatus = cleared;
    emit messageCleared();
}

} // namespace TDC
