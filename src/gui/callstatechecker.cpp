/*
 * Asks the server at intervals whether a ringing call still needs the user's attention. Setting
 * the token or account restarts two timers: a repeating one that sends the requests and a
 * single-shot one that limits the whole wait. Each reply either ends the check through callEnded
 * or changes nothing, so the next tick asks again. A request that cannot be sent or that fails
 * does not stop the timers either. Both ways of ending, a reply or the time limit, stop the timers
 * and emit stopNotifying.
 */
#include "callstatechecker.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "networkjobs.h"
#include "tray/tolvireply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcCallStateChecker, "cirrane.gui.callstatechecker", QtInfoMsg)

namespace {
constexpr int statusCheckIntervalMs = 5000;
constexpr int notificationTimeoutMs = 60000;
} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    _statusCheckTimer.setInterval(statusCheckIntervalMs);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
    _notificationTimer.setInterval(notificationTimeoutMs);
    // The limit is reached once per start; only setChecking(true) arms it again.
    _notificationTimer.setSingleShot(true);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
}

CallStateChecker::~CallStateChecker() = default;

void CallStateChecker::setIntervals(int statusCheckMs, int notificationMs)
{
    _statusCheckTimer.setInterval(statusCheckMs);
    _notificationTimer.setInterval(notificationMs);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    emit tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *state)
{
    _accountState = state;
    emit accountStateChanged();
    reset();
}

// Off and on again, so both timers start from zero and the old request no longer blocks a new one.
// checkingChanged is therefore emitted twice.
void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        // Starting a running timer restarts it, so a repeated setChecking(true) also extends the
        // time limit. The first request goes out one full interval later, not at once.
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _statusCheckTimer.stop();
        _notificationTimer.stop();
        // Forgets the request without aborting it; after a restart the next tick may then send a
        // new one.
        _statusCheckJob.clear();
    }
    _isChecking = checking;
    emit checkingChanged();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // The pointer turns null by itself when the job is destroyed. Until then ticks are skipped, so
    // a slow server does not collect parallel requests.
    if (_statusCheckJob) {
        return;
    }
    startCallStateCheck();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    emit stopNotifying();
}

bool CallStateChecker::isAtLeastVersion22() const
{
    // Hexadecimal 15 is 21, so 0x15FFFF is the last number of major version 21 and 0x160000 the
    // first that passes. The account state and its account must not be null; both callers check
    // that first.
    return _accountState->account()->serverVersionInt() > 0x15FFFF;
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // The null test has to come first, as the later ones use the pointer. Returning here leaves
    // the timers running, so a connection that comes back is used at the next tick.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    // The token comes from the server: one path segment, never a way to another endpoint.
    const QString segment = TolviReply::tokenPathSegment(_token);
    if (segment.isEmpty()) {
        qCInfo(lcCallStateChecker) << "The call token" << _token << "cannot name a call, not checking.";
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;
    const QString path = QStringLiteral("ocs/v2.php/apps/brisal/")
        + (isAtLeastVersion22() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/")) + segment;
    _statusCheckJob = new JsonApiJob(account, path, this);
    // The path counts as already encoded; encoding it twice would turn %2F into %252F.
    _statusCheckJob->setPathPercentEncoded(true);
    connect(_statusCheckJob, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    _statusCheckJob->setVerb(SimpleApiJob::Verb::Get);
    _statusCheckJob->start();
}

// Here stopNotifying comes before the timers stop, so a directly connected receiver still sees
// checking as true.
void CallStateChecker::callEnded(const char *why)
{
    qCInfo(lcCallStateChecker) << why;
    emit stopNotifying();
    setChecking(false);
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    // A missing key or a value of another type gives an empty array at the end of this chain,
    // which counts as a call without participants.
    const QJsonArray participants
        = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (participants.isEmpty()) {
        callEnded("Call has no participants and has therefore been abandoned.");
        return;
    }
    // The account may have been unset while the request was running. The empty list above needs no
    // account and is handled before this.
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // The key must match the API version that startCallStateCheck chose for the path.
    const QString idKey = isAtLeastVersion22() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const QString ownId = _accountState->account()->davUser();
    for (const QJsonValue &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownId) {
            callEnded("Found own account ID in participants list, meaning call has been joined.");
            return;
        }
    }
}

} // namespace TDC
