/*
 * Holds an editable draft of one account's user status and puts its clearing time into words.
 * Choosing an account by index takes its connector from UserModel, wires the connector's signals
 * to this object and requests the current and the predefined statuses; the replies fill the draft
 * and the list. Edits to message, emoji, predefined status and clearing time change only the draft
 * until setUserStatus() hands it over, while a new online state goes out at once. The connector's
 * signals for a set status, a cleared message or an error lead to finished() or to an error text.
 */
#include "userstatusselectormodel.h"

#include "theme.h"
#include "usermodel.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TDC {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "cirrane.gui.userstatusdialogmodel", QtInfoMsg)

namespace {

    using Stage = UserStatusSelectorModel::ClearStageType;

    // An empty result stands for no clearing time, which clearAtText() words as "Don't clear".
    // HalfHour becomes a period of 30 * 60 = 1800 seconds; Today and Week carry a word instead, so
    // no local clock or time zone enters here.
    Optional<ClearAt> clearAtOfStage(Stage stage)
    {
        const auto period = [](int seconds) { return ClearAt{ClearAtKind::Period, 0, seconds, {}}; };
        const auto endOf = [](const QString &word) { return ClearAt{ClearAtKind::EndOf, 0, 0, word}; };
        switch (stage) {
        case Stage::DontClear:
            return {};
        case Stage::HalfHour:
            return period(30 * 60);
        case Stage::OneHour:
            return period(60 * 60);
        case Stage::FourHour:
            return period(4 * 60 * 60);
        case Stage::Today:
            return endOf(QStringLiteral("day"));
        case Stage::Week:
            return endOf(QStringLiteral("week"));
        }
        return {};
    }

    // A new stage needs a case here as well as in clearAtOfStage(), or its row in
    // clearStageTypes() would have an empty label.
    QString stageText(Stage stage)
    {
        switch (stage) {
        case Stage::DontClear:
            return UserStatusSelectorModel::tr("Don't clear");
        case Stage::HalfHour:
            return UserStatusSelectorModel::tr("30 minutes");
        case Stage::OneHour:
            return UserStatusSelectorModel::tr("1 hour");
        case Stage::FourHour:
            return UserStatusSelectorModel::tr("4 hours");
        case Stage::Today:
            return UserStatusSelectorModel::tr("Today");
        case Stage::Week:
            return UserStatusSelectorModel::tr("This week");
        }
        return {};
    }

    QString errorText(UserStatusConnector::Error error)
    {
        using Error = UserStatusConnector::Error;
        switch (error) {
        case Error::CouldNotFetchUserStatus:
            return UserStatusSelectorModel::tr("Could not fetch status. Make sure you are connected to the server.");
        case Error::CouldNotFetchPredefinedUserStatuses:
            return UserStatusSelectorModel::tr(
                "Could not fetch predefined statuses. Make sure you are connected to the server.");
        case Error::UserStatusNotSupported:
            return UserStatusSelectorModel::tr(
                "Status feature is not supported. You will not be able to set your status.");
        case Error::EmojisNotSupported:
            return UserStatusSelectorModel::tr("Emojis are not supported. Some status functionality may not work.");
        case Error::CouldNotSetUserStatus:
            return UserStatusSelectorModel::tr("Could not set status. Make sure you are connected to the server.");
        case Error::CouldNotClearMessage:
            return UserStatusSelectorModel::tr(
                "Could not clear status message. Make sure you are connected to the server.");
        }
        return {};
    }

    // A server's timestamp may lie far ahead: the seconds left are counted in 64 bits and
    // held to the range the duration text takes.
    int secondsUntil(quint64 timestamp, const QDateTime &now)
    {
        // Half of the largest signed value leaves room for the subtraction below: a timestamp near
        // the top of the unsigned range would otherwise turn negative in the cast, and a clock
        // before 1970 could overflow the difference.
        constexpr auto latest = static_cast<quint64>(std::numeric_limits<qint64>::max() / 2);
        // A timestamp already passed gives a negative number, which durationText() words as "Less
        // than a minute".
        const auto left = static_cast<qint64>(std::min(timestamp, latest)) - now.toSecsSinceEpoch();
        return static_cast<int>(std::clamp<qint64>(left, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

} // namespace

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : UserStatusSelectorModel(std::make_unique<DateTimeProvider>(), parent)
{
}

UserStatusSelectorModel::UserStatusSelectorModel(std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::move(dateTimeProvider))
{
}

UserStatusSelectorModel::~UserStatusSelectorModel()
{
    // The connector is shared and may outlive this object. QObject would drop the connections by
    // itself, but only in its own destructor, after the members that the slots touch are gone.
    if (_userStatusConnector) {
        disconnect(_userStatusConnector.data(), nullptr, this, nullptr);
    }
}

void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    // A rejected index leaves the previous account, its connector and the draft as they were.
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // The old connector can live on with other owners, so releasing the pointer does not stop its
    // signals; without the disconnect, a late reply for the previous account would overwrite the
    // new account's draft.
    if (_userStatusConnector) {
        disconnect(_userStatusConnector.data(), nullptr, this, nullptr);
        _userStatusConnector.reset();
    }
    _userIndex = userIndex;
    // Sent before the new connector is fetched, so a handler that reads busyStatusSupported here
    // gets false.
    emit userIndexChanged();

    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << _userIndex;
    _userStatusConnector = UserModel::instance()->userStatusConnector(_userIndex);
    init();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    const auto *connector = _userStatusConnector.data();
    // Connected before the two requests below, so that a reply given during the call is not lost.
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
            &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::finished);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::finished);

    _userStatusConnector->fetchUserStatus();
    _userStatusConnector->fetchPredefinedStatuses();
    emit busyStatusSupportedChanged();
}

void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    // Edits made before the reply arrives are replaced by the fetched values. The clearing time
    // has a notifier of its own, so both signals are needed.
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error));
    _errorMessage = errorText(error);
    emit errorMessageChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    // A typed text is no longer one of the predefined messages, so the flag must go; id and
    // clearing time stay. Nothing is sent before setUserStatus().
    _userStatus.setMessage(message);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // The comparison keeps a binding that writes back the current state from causing another
    // request.
    if (!_userStatusConnector || status == _userStatus.state()) {
        return;
    }
    _userStatus.setState(status);
    // The whole draft is handed over with the new state, unsaved edits of message, emoji or
    // clearing time included.
    _userStatusConnector->setUserStatus(_userStatus);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    // Takes everything from the chosen status but its online state, which stays as it was.
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    _userStatus.setClearAt(clearAtOfStage(clearStageType));
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    // An old error is withdrawn before the request, so a text that appears afterwards belongs to
    // this attempt.
    _errorMessage.clear();
    emit errorMessageChanged();
    _userStatusConnector->setUserStatus(_userStatus);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    _errorMessage.clear();
    emit errorMessageChanged();
    // The draft keeps its message and emoji; only the connector is told to clear.
    _userStatusConnector->clearMessage();
}

QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    // Each row pairs a label with the enum value wrapped in a QVariant, so that QML can show the
    // one and hand the other back to setClearAt().
    QVariantList stages;
    for (const auto stage : _clearStages) {
        stages.append(QVariantMap{{QStringLiteral("display"), stageText(stage)},
                                  {QStringLiteral("clearStageType"), QVariant::fromValue(stage)}});
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtText(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtText(status.clearAt());
}

QString UserStatusSelectorModel::clearAtText(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt) {
        return tr("Don't clear");
    }
    switch (clearAt->kind) {
    case ClearAtKind::Period:
        // A period is worded by its full length, not by what is left of it: 1800 seconds give 30
        // minutes and 14400 give 4 hours, in line with the stage labels.
        return durationText(clearAt->period);
    case ClearAtKind::EndOf:
        return clearAt->endOf == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtKind::Timestamp:
        return durationText(secondsUntil(clearAt->timestamp, _dateTimeProvider->currentDateTime()));
    }
    return {};
}

// The unit is chosen before the count is rounded up, so the top of a range can reach the next
// unit's size: 90 seconds give 2 minutes, 3599 give 59.98 and thus 60 minutes, 3600 give 1 hour,
// and 90000, which is 25 hours, give 2 days. Zero and negative spans fall into the first case.
QString UserStatusSelectorModel::durationText(int seconds)
{
    if (seconds < 60) {
        return tr("Less than a minute");
    }
    const auto minutes = seconds / 60.0;
    if (minutes < 60) {
        return tr("%n minute(s)", "", static_cast<int>(std::ceil(minutes)));
    }
    const auto hours = minutes / 60.0;
    if (hours < 24) {
        return tr("%n hour(s)", "", static_cast<int>(std::ceil(hours)));
    }
    return tr("%n day(s)", "", static_cast<int>(std::ceil(hours / 24.0)));
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace TDC
