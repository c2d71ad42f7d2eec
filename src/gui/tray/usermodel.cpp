/*
 * Turns the accounts and their sync folders into what the tray shows: a row per account, its
 * activities and notices, team folders, an assistant chat and the list of apps. UserModel keeps
 * one User per account, and the signals of a User come back through emitRowChanged as changes of
 * its row. ProgressDispatcher and FolderMan serve the whole process, so a User first sorts out
 * what belongs to its own account and then feeds its ActivityListModel. News from the server
 * arrives by timer or by push, with checkPushNotificationsAreReady deciding which. UserAppsModel
 * is rebuilt from the current user when a User reports new capabilities or apps.
 */
#include "usermodel.h"

#include "accountmanager.h"
#include "activitylistmodel.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "httplogger.h"
#include "logger.h"
#include "networkjobs.h"
#include "notificationconfirmjob.h"
#include "pushnotifications.h"
#include "servernotificationhandler.h"
#include "syncengine.h"
#include "syncfolderpath.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "theme.h"
#include "tolvireply.h"
#include "trayfolderinfo.h"
#include "unifiedsearchresultslistmodel.h"
#include "utility.h"
#include "varentatheme.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace TDC {

// Both categories start at info level, so the debug lines below stay silent until a logging rule
// turns them on.
Q_LOGGING_CATEGORY(lcUserModel, "cirrane.gui.usermodel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTrayActivity, "cirrane.gui.activity", QtInfoMsg)

namespace {
    // A result's status as the tray shows it: conflicts make a success a problem, a run that
    // has not settled counts as running.
    SyncResult::Status normalisedStatus(const SyncResult &result)
    {
        // The mapping works in both directions: a Success with unresolved conflicts becomes
        // Problem, and a Problem whose conflicts are all resolved becomes Success.
        // updateSyncStatus and refreshSyncErrorUsers both read statuses through here, so the icon
        // of a row and the list of users in error agree.
        switch (result.status()) {
        case SyncResult::Success:
        case SyncResult::Problem:
            return result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return SyncResult::SyncRunning;
        default:
            return result.status();
        }
    }

    // Matches folders by the address of the account state and keeps the order of the folder map.
    // The result is empty when there is no FolderMan, so callers can loop over it without a check
    // of their own.
    QList<Folder *> foldersOf(const AccountState *account)
    {
        QList<Folder *> folders;
        if (FolderMan::instance()) {
            for (Folder *folder : FolderMan::instance()->map()) {
                if (folder->accountState() == account) {
                    folders.append(folder);
                }
            }
        }
        return folders;
    }

    // Errors for display stay this long in the list; a timer checks this often.
    constexpr qint64 errorExpiryMs = 600000;
    // With a check each minute and a life of ten, an error leaves the list between ten and about
    // eleven minutes after it came in.
    constexpr int expiryCheckIntervalMs = 60000;

    // The refresh cycle polls at most this often.
    constexpr qint64 minimumRefreshGapMs = 15000;
    // Notified ids are forgotten this long after the last desktop notice.
    constexpr qint64 notifiedMemoryMs = 3600000;
    // The assistant's answer is polled for this often.
    constexpr int assistantPollIntervalMs = 2000;

    // Milliseconds since the first call, from a clock that changes of the system time do not move.
    // It measures gaps, while expiry times use the wall clock. The value is never negative, which
    // leaves -1 free to mean "not yet".
    qint64 monotonicMs()
    {
        static const QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return clock.elapsed();
    }
} // namespace

// Connects the account, the dispatcher and the folders to this User, then works out the first sync
// status. Both models get this User as parent and go away with it. _clock serves the refresh gap
// and the memory of notified ids; _wallClock serves the expiry of errors.
User::User(const AccountStatePtr &account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(account.data(), this))
    , _unifiedSearchResultsListModel(new UnifiedSearchResultsListModel(account.data(), this))
    , _clock(monotonicMs)
    , _wallClock(QDateTime::currentMSecsSinceEpoch)
{
    const Account *acc = _account->account().data();
    auto *dispatcher = ProgressDispatcher::instance();
    // The dispatcher reports the folders of every account to every User. The slots connected here
    // therefore begin by looking the alias up with ownFolder and drop what belongs to another
    // account.
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
            [this](const QString &folder, const SyncFileItemPtr &item) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);
    connect(&_expiredActivitiesTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);
    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);
    _assistantPollTimer.setInterval(assistantPollIntervalMs);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);
    // A direct connection runs this inside the emit, and being made first it runs before
    // accountStateChanged is passed on. A working connection rearms the notice about refused
    // credentials and fetches at once instead of waiting for the next timer tick.
    connect(
        _account.data(), &AccountState::stateChanged, this,
        [this] {
            if (isConnected()) {
                _credentialsRefusalTold = false;
                slotRefreshImmediately();
            }
        },
        Qt::DirectConnection);
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(acc, &Account::invalidCredentials, this, &User::slotNotifyCredentialsRefused);
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
            &User::desktopNotificationsAllowedChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    connect(acc, &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    // the featured app is the assistant, and the chat app is listed only with it
    connect(acc, &Account::capabilitiesChanged, this, &User::slotRebuildNavigationAppList);
    connect(_account.data(), &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
        // A signal without a folder names no account to compare with, so it is taken as concerning
        // this one too.
        connect(folders, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (!folder || folder->accountState() == _account.data()) {
                updateSyncStatus();
            }
        });
        connect(folders, &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    }
    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is looked up when needed: it makes the user model, which makes the Users.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] { emit Systray::instance()->openSettings(); });
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
    connect(acc, &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    connect(acc, &Account::userCertificateNeedsMigrationChanged, this, &User::updateCertificateMigrationNotice);
    connect(_account.data(), &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    // Without this call the icon would keep its initial value until the first signal from a folder
    // or the connection.
    updateSyncStatus();
}

QString User::name() const
{
    return _account->account()->isPublicShareLink() ? tr("Public Share Link") : _account->account()->prettyName();
}

// The shortened form drops just the scheme; a port and a path stay. For a public share link the
// user part of the address is cut out first, so it does not show up in the text.
// openCurrentAccountServer asks for the long form because it needs the scheme.
QString User::server(bool shortened) const
{
    QUrl url = _account->account()->url();
    if (_account->account()->isPublicShareLink()) {
        url.setUserName(QString());
    }
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    return _account->account()->headerColor();
}

QColor User::headerTextColor() const
{
    return _account->account()->headerTextColor();
}

QColor User::accentColor() const
{
    return _account->account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return _account->account()->capabilities().userStatus();
}

// An account without a status connector gets a default UserStatus. The status getters below all
// read through here, so none of them has to deal with a missing connector.
UserStatus User::currentStatus() const
{
    const auto connector = _account->account()->userStatusConnector();
    return connector ? connector->userStatus() : UserStatus();
}

UserStatus::OnlineStatus User::status() const
{
    return currentStatus().state();
}

QUrl User::statusIcon() const
{
    return currentStatus().stateIcon();
}

QString User::statusEmoji() const
{
    return currentStatus().icon();
}

QString User::statusMessage() const
{
    return currentStatus().message();
}

bool User::desktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

// Null when the account has no sync folder. With several folders just the first by alias is
// returned, so forceSyncNow syncs that one alone.
Folder *User::localFolder() const
{
    // The folder map is ordered by alias.
    return foldersOf(_account.data()).value(0, nullptr);
}

// Empty while the account has no picture. Otherwise it is an address for the image provider named
// "avatars", keyed by the account id.
QString User::avatarUrl() const
{
    if (_account->account()->avatar().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + _account->account()->id();
}

bool User::isConnected() const
{
    return _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    return !_account->account()->isPublicShareLink();
}

// Boils the state of the account and its folders down to one icon. A lost connection outranks
// whatever the folders say. The signal goes out only when the icon or the ok flag really changed,
// since this runs on each folder state change.
void User::updateSyncStatus()
{
    const Theme *theme = Theme::instance();
    QUrl icon = theme->ok();
    if (!_account->isConnected()) {
        icon = theme->offline();
    } else if (FolderMan::instance() && !FolderMan::instance()->map().isEmpty()) {
        bool error = false;
        bool warning = false;
        bool paused = false;
        bool syncing = false;
        for (const Folder *folder : foldersOf(_account.data())) {
            switch (normalisedStatus(folder->syncResult())) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            default:
                break;
            }
        }
        // The worst state wins, in the order error, warning, paused, syncing, ok. With one folder
        // still syncing and another holding unresolved conflicts, the row shows the warning.
        icon = error ? theme->error() : warning ? theme->warning() : paused ? theme->pause() : syncing ? theme->sync() : theme->ok();
    }
    // The flag is read back from the icon, so it covers the cases without a loop too: offline is
    // not ok, and a connected account is ok when no sync folder exists at all.
    const bool ok = icon == theme->ok();
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        emit syncStatusChanged();
    }
}

void User::forceSyncNow() const
{
    if (Folder *folder = localFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

// Null when the account's apps hold none with this id; the callers check for that.
AccountApp *User::chatApp() const
{
    return _account->findApp(QStringLiteral("brisal"));
}

bool User::isAssistantEnabled() const
{
    return _account->account()->capabilities().crAssistantEnabled();
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/cr-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    //: The placeholder will be the application name. Please keep it
    return tr("Open %1 Assistant").arg(Theme::instance()->appNameGUI());
}

// Each User can trigger this, but buildAppList reads the current user, so a change in another
// account rebuilds the same list for the account on show.
void User::slotRebuildNavigationAppList()
{
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

bool User::isShownAndConnected() const
{
    return _account->isConnected() && Systray::instance()->isOpen();
}

// Compares ids and accepts null as "not mine". The push slots use it as their first test.
bool User::isOwnAccount(const Account *account) const
{
    return account && account->id() == _account->account()->id();
}

// Refreshing.

void User::slotRefresh()
{
    // The user status is fetched on each call, ahead of the push and gap checks, so it is not held
    // back by the 15 second gap.
    slotRefreshUserStatus();
    if (checkPushNotificationsAreReady()) {
        // The server pushes what changed; the timer only refreshes an open window.
        if (isShownAndConnected()) {
            _activityModel->slotRefreshActivity();
        }
        // Minus one stands for "not polled yet". Should the pushes stop later, the next refresh
        // finds no earlier check and polls at once instead of waiting out a gap.
        _lastCheckMs.insert(_account.data(), -1);
        return;
    }
    const qint64 lastCheck = _lastCheckMs.value(_account.data(), -1);
    _lastCheckMs.insert(_account.data(), lastCheck);
    // With the last check at 100000 and the clock at 110000, the 10000 ms passed are below 15000
    // and the poll is skipped; from 115000 on it runs. A stored -1 fails the first half of the
    // test, so the first refresh always polls.
    const qint64 sinceLastCheck = _clock() - lastCheck;
    if (lastCheck >= 0 && sinceLastCheck < minimumRefreshGapMs) {
        qCDebug(lcUserModel) << "Do not check as last check is only secs ago: " << sinceLastCheck / 1000;
        // A check made while the window was closed fetched no activities: a window opened
        // right after it still gets its first page.
        slotRefreshActivitiesInitial();
        return;
    }
    // The time is noted only after a real poll. A refresh tried without a connection leaves the
    // old time in place and does not delay the next attempt.
    if (_account->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        _lastCheckMs.insert(_account.data(), _clock());
    }
}

void User::slotRefreshUserStatus()
{
    if (_account->isConnected()) {
        if (const auto connector = _account->account()->userStatusConnector()) {
            connector->fetchUserStatus();
        }
    }
}

// Activities are fetched only for an open tray window, as nobody sees the list otherwise.
// Notifications have no such condition, because they can raise a desktop notice while the window
// is closed.
void User::slotRefreshActivities()
{
    if (isShownAndConnected()) {
        _activityModel->slotRefreshActivity();
    }
}

void User::slotRefreshActivitiesInitial()
{
    if (isShownAndConnected()) {
        _activityModel->slotRefreshActivityInitial();
    }
}

// Skips the gap check of slotRefresh and notes no time, so the regular cycle goes on as if this
// fetch had not happened.
void User::slotRefreshImmediately()
{
    slotRefreshActivities();
    slotRefreshNotifications();
}

// Starts the polling timer only where pushes cannot do the work. When they become ready later,
// slotPushNotificationsReady stops the timer; when they are disabled,
// slotDisconnectPushNotifications comes back here to start it again.
void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (checkPushNotificationsAreReady()) {
        return;
    }
    qCDebug(lcUserModel) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationCheckTimer.start(interval);
}

// Pushes.

bool User::checkPushNotificationsAreReady()
{
    // This does more than answer a question. With both push kinds announced and a ready channel it
    // connects the push signals; otherwise it starts listening for the moment the channel becomes
    // ready. It runs on each refresh, so the connections are unique ones, or each tick would add
    // another and a single push would be handled many times.
    const Account *account = _account->account().data();
    const auto *push = account->pushNotifications();
    const auto kinds = account->capabilities().availablePushNotifications();
    if (kinds.testFlag(PushNotificationType::Activities) && kinds.testFlag(PushNotificationType::Notifications)
        && push && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    connect(account, &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

// The push object must exist here: the check above tests for it, and the other caller runs on the
// signal that it is ready. Qt detects duplicate connections only for member functions, so
// replacing these slots with lambdas would break the unique connections.
void User::connectPushNotifications() const
{
    const Account *account = _account->account().data();
    connect(account, &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications,
            Qt::UniqueConnection);
    const auto *push = account->pushNotifications();
    connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification,
            Qt::UniqueConnection);
    connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
    connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges,
            Qt::UniqueConnection);
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcUserModel) << "Push notifications are ready.";
    _notificationCheckTimer.stop();
    connectPushNotifications();
}

// Goes back to polling. The disconnects have to come before setNotificationRefreshInterval, which
// asks about the pushes again: if the channel still counts as ready it connects the same slots
// anew and starts no timer, otherwise it starts the timer and waits for the ready signal.
void User::slotDisconnectPushNotifications()
{
    const Account *account = _account->account().data();
    if (const auto *push = account->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
        disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
        disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
    }
    disconnect(account, &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    if (isOwnAccount(account)) {
        slotRefreshNotifications();
    }
}

void User::slotReceivedPushActivity(Account *account)
{
    // The tray's activity list is worth a request only while its window is open. A window opened
    // later gets its activities through slotRefresh.
    if (isOwnAccount(account) && isShownAndConnected()) {
        _activityModel->slotRefreshActivity();
    }
}

void User::slotReceivedPushFilesChanges(Account *account)
{
    if (isOwnAccount(account)) {
        qCInfo(lcUserModel) << "Received push notification for file changes.";
    }
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (isOwnAccount(account)) {
        qCInfo(lcUserModel) << "Received push notification for file id changes, file count:" << fileIds.size();
    }
}

// Server notifications.

void User::slotRefreshNotifications()
{
    // A running notification action remembers its row by number and removes that row when it
    // succeeds. Rebuilding the list meanwhile could put another entry at that number, so no fetch
    // starts until the count is back at zero.
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcUserModel) << "Notification request counter not zero.";
        return;
    }
    // One fetch at a time: the flag is raised by the start below and lowered by the handler's
    // jobFinished.
    if (_notificationFetchRunning) {
        qCDebug(lcUserModel) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The handler tells whether a fetch really began. If not, the flag stays down and the next
    // refresh may try again.
    _notificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

namespace {
    void logNotNotified(const Activity &activity)
    {
        qCDebug(lcUserModel) << "No notification should be sent for activity with id=" << activity._id
                             << " objectType=" << activity._objectType;
    }
} // namespace

// Takes the server's full list, first dropping rows that are no longer on it. The same
// notifications come back with each fetch, so the ids already notified are filtered out and only
// the rest is announced. A notification that asks for no notice is just logged.
void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);
    ActivityList toNotify;
    for (const Activity &activity : list) {
        if (!activity._shouldNotify) {
            logNotNotified(activity);
        } else if (_notifiedNotifications.contains(activity._id)) {
            qCInfo(lcUserModel) << "Ignoring already notified activity with id=" << activity._id
                                << " objectType=" << activity._objectType;
        } else {
            toNotify.append(activity);
        }
    }
    // One new notification gets a notice with its own subject, and a chat message its own kind of
    // notice. Several are gathered into one, so three new ones raise a single notice about three
    // notifications instead of three in a row.
    if (toNotify.size() == 1) {
        const Activity &activity = toNotify.constFirst();
        if (activity._objectType == QLatin1String("chat")) {
            showDesktopTolviNotification(activity);
        } else {
            showDesktopNotification(activity);
        }
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

// The user's do-not-disturb status, both configuration switches and the account's own switch are
// checked once, ahead of the loop: one refusal suppresses the dialogs of the entire list. An
// account without a status connector never counts as do-not-disturb.
void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const auto connector = _account->account()->userStatusConnector();
    const bool doNotDisturb = connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb;
    const ConfigFile config;
    if (doNotDisturb || !config.optionalServerNotifications() || !config.showCallNotifications()
        || !_account->isDesktopNotificationsAllowed()) {
        return;
    }
    for (const Activity &activity : list) {
        if (activity._shouldNotify) {
            Systray::instance()->createCallDialog(activity, _account);
        } else {
            logNotNotified(activity);
        }
    }
}

// Adds a row without a desktop notice. The id is remembered, so a second call with the same id
// adds nothing, and canShowNotification refuses it a notice as long as the id is kept. The folder
// must not be null.
void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (folder->accountState() != _account.data() || _notifiedNotifications.contains(activity._id)) {
        return;
    }
    _notifiedNotifications.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
}

// Desktop notices.

bool User::canShowNotification(qint64 notificationId)
{
    // The switches come first, as they rule out a notice whatever the id. Outdated ids must be
    // forgotten before the lookup, or an id past its time would still block its notice.
    if (!ConfigFile().optionalServerNotifications() || !_account->isDesktopNotificationsAllowed()) {
        return false;
    }
    checkNotifiedNotifications();
    return !_notifiedNotifications.contains(notificationId);
}

// The ids are forgotten together, one hour after the latest notice rather than each by its own
// age. With notices at minute 0 and minute 50, the first id is still known at minute 70, and both
// go at the first check after minute 110. A negative start means that no notice has been shown
// yet.
void User::checkNotifiedNotifications()
{
    if (_guiLogStartMs >= 0 && _clock() - _guiLogStartMs > notifiedMemoryMs) {
        _notifiedNotifications.clear();
    }
}

void User::markNotified(qint64 notificationId)
{
    _notifiedNotifications.insert(notificationId);
    _guiLogStartMs = _clock();
}

// Shows a notice at most once per id while that id is remembered. The other overload for a single
// activity ends here, so its notices pass the same switches.
void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId)) {
        return;
    }
    markNotified(notificationId);
    Logger::instance()->postGuiLog(title, message);
}

// The account's name is shown only when there is more than one account to tell apart. An activity
// with links goes into the list before the switches are asked, so its actions can be reached there
// even when the desktop notice is suppressed.
void User::showDesktopNotification(const Activity &activity)
{
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity._accountName;
    if (!activity._links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity._subject, message, activity._id);
}

// The summary itself has no server id, so one is made from its title for the check. What gets
// remembered are the ids of the single activities: the next fetch does not announce them again,
// while a new group of the same size, and so with the same title, still gets its notice. The list
// must not be empty, as its first entry supplies the account name.
void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = tr("%n notification(s)", nullptr, int(activityList.size()));
    if (!canShowNotification(notificationIdFromText(title))) {
        return;
    }
    const QString message = AccountManager::instance()->accounts().size() < 2 ? QString() : activityList.constFirst()._accountName;
    Logger::instance()->postGuiLog(title, message);
    for (const Activity &activity : activityList) {
        _notifiedNotifications.insert(activity._id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

// A chat message needs the general switches and the chat switch as well.
void User::showDesktopTolviNotification(const Activity &activity)
{
    if (!canShowNotification(activity._id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    const TolviNotificationData &chat = activity._tolviNotificationData;
    // Without a message id the notice falls back to the plain kind. This has to come before
    // markNotified: the plain overload asks canShowNotification again, and an id marked already
    // would make it show nothing.
    if (chat._messageId.isEmpty()) {
        showDesktopNotification(activity._subject, activity._message, activity._id);
        return;
    }
    markNotified(activity._id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showTolviMessage(activity._subject, activity._message, chat._conversationToken,
                                          chat._messageId, _account);
}

// Gives things without a server id a repeatable one: the same text yields the same id within a
// run, so a repeated error is recognised as already notified. The low 32 bits of the hash are
// negated modulo 2^32 and read as a signed number. A low part of 5 becomes 4294967291 and so -5; a
// low part of 4294967295 becomes 1.
qint64 User::notificationIdFromText(const QString &text)
{
    const auto low = static_cast<quint32>(qHash(text, 0));
    return static_cast<qint32>(0u - low);
}

// Notification actions.

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    // Checks the verb, the account and the origin in turn and gives up at the first that does not
    // fit; a request that is not sent is not counted either. Secrets are cut from the link before
    // it reaches the log.
    qCInfo(lcUserModel) << "Server Notification Request " << verb << HttpLogger::redactSecrets(link) << "on account"
                        << accountName;
    static const QByteArrayList validVerbs = {"GET", "PUT", "POST", "DELETE"};
    if (!validVerbs.contains(verb)) {
        qCWarning(lcUserModel) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The account is found by the name that came with the row, which need not be the account of
    // this User.
    const AccountStatePtr account = AccountManager::instance()->account(accountName);
    if (!account) {
        return;
    }
    const QUrl url(link, QUrl::TolerantMode);
    // The link comes from the server, an app or a federated server: the account's
    // credentials go only to the account's own origin.
    if (!NotificationConfirmJob::sameOrigin(url, account->account()->url())) {
        qCWarning(lcUserModel) << "Not sending a notification action to" << url.host()
                               << "as it is not the account's server";
        return;
    }
    auto *job = new NotificationConfirmJob(account->account());
    job->setLinkAndVerb(url, verb);
    // The row travels with the job as a property, because the job's signals do not carry it.
    // slotNotificationRequestFinished reads it back from the sender.
    job->setProperty("activityRow", QVariant::fromValue(row));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // Counted before the start, so that an end reported right away finds its request counted.
    ++_notificationRequestsRunning;
    job->start();
}

void User::slotNotifyCredentialsRefused()
{
    // Every refused request tells it; the user hears it once until the account works again.
    if (_credentialsRefusalTold) {
        return;
    }
    _credentialsRefusalTold = true;
    // A notice of the program, not of the server: the server-notification switch does not mute it.
    Logger::instance()->postGuiLog(tr("Signed out of %1").arg(_account->account()->displayName()),
                                   tr("The server no longer accepts the stored password. Sign in to sync again."));
}

// Works only as a slot of a NotificationConfirmJob: a direct call or another sender is ignored,
// since the count and the row are kept by the job. A request that never got an HTTP answer has no
// status code and reads as 0, which counts as a failure.
void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender())) {
        return;
    }
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    slotEndNotificationRequest(code);
    qCWarning(lcUserModel) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender())) {
        return;
    }
    slotEndNotificationRequest(replyCode);
    qCInfo(lcUserModel) << "Server Notification reply code" << replyCode << reply;
}

// The mark on the job makes the count drop once per request. Without it a failure would take the
// counter from 1 to 0 and then to -1, and slotRefreshNotifications, which insists on zero, would
// refuse to fetch from then on. sender() still names the job here, because the call is nested in
// the slot its signal started.
void User::slotEndNotificationRequest(int replyCode)
{
    // A failed request reports its end twice: its network error, then its reply.
    QObject *request = sender();
    if (request && !request->property("requestEnded").toBool()) {
        request->setProperty("requestEnded", true);
        --_notificationRequestsRunning;
    }
    slotNotificationRequestFinished(replyCode);
}

// On 100, 200 or 202 the row goes, as its action has been carried out. Other codes leave the row
// in place, so the user can try again.
void User::slotNotificationRequestFinished(int statusCode)
{
    const int row = sender() ? sender()->property("activityRow").toInt() : -1;
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcUserModel) << "Notification Request to Server succeeded, rebuilding list.";
        _activityModel->removeActivityFromActivityList(row);
    } else {
        qCWarning(lcUserModel) << "Notification Request to Server failed, leave notification visible.";
    }
}

// Sync entries.

Folder *User::ownFolder(const QString &alias) const
{
    // The gate for folder events: null for an unknown alias, for a folder of another account and
    // when there is no FolderMan. The slots called by the dispatcher return on null.
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
    return folder && folder->accountState() == _account.data() ? folder : nullptr;
}

namespace {
    // Makes the main action of a row. The verbs passed in this way, such as FIX_CONFLICT_LOCALLY,
    // stand for work on this computer and are not HTTP verbs; slotSendNotificationRequest would
    // turn them down.
    ActivityLink primaryLink(const QString &label, const QString &link, const QByteArray &verb)
    {
        ActivityLink action;
        action._label = label;
        action._link = link;
        action._verb = verb;
        action._primary = true;
        return action;
    }

    // Only a network error is kept apart. The remaining categories, a full remote storage among
    // them, count as sync errors.
    ActivityListModel::ErrorType errorTypeOf(ErrorCategory category)
    {
        return category == ErrorCategory::NetworkError ? ActivityListModel::ErrorType::NetworkError
                                                       : ActivityListModel::ErrorType::SyncError;
    }

    // Whether the item leaves a placeholder on disk instead of the file's content.
    bool leavesPlaceholder(const SyncFileItem &item)
    {
        return item._type == VorelEnums::ItemTypeVirtualFile || item._type == VorelEnums::ItemTypeVirtualFileDehydration;
    }

    // The file-type icon of an item's row. The type comes from the name alone: a first download
    // completes thousands of items, and reading each file to tell its type costs more than the
    // icon is worth.
    PreviewData typePreview(const SyncFileItem &item, const QString &localPath, const QString &fileName,
                            const QString &accountUrl)
    {
        PreviewData preview;
        preview._filename = fileName;
        preview._isMimeTypeIcon = true;
        if (item.isDirectory()) {
            preview._mimeType = QStringLiteral("inode/directory");
            preview._source = accountUrl + QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg");
        } else {
            preview._mimeType = QMimeDatabase().mimeTypeForFile(localPath, QMimeDatabase::MatchExtension).name();
            preview._source = accountUrl + iconPathForMimeType(preview._mimeType);
        }
        return preview;
    }

    // Instructions other than remove, new and rename read as a change. syncedItemActivity compares
    // these same strings to choose its wording, so a new or altered string has to be changed in
    // both places.
    QString fileActionOf(VorelEnums::SyncInstructions instruction)
    {
        switch (instruction) {
        case VorelEnums::VOREL_INSTRUCTION_REMOVE:
            return QStringLiteral("file_deleted");
        case VorelEnums::VOREL_INSTRUCTION_NEW:
            return QStringLiteral("file_created");
        case VorelEnums::VOREL_INSTRUCTION_RENAME:
            return QStringLiteral("file_renamed");
        default:
            return QStringLiteral("file_changed");
        }
    }
} // namespace

void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    // A conflict is listed under the name of the conflict copy. An item with conflict status whose
    // name is not that of such a copy is passed over here, so one conflict does not fill two rows.
    if (item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file)) {
        return;
    }
    // A clean sync completes thousands of items, and the propagator logs each: only a failed one
    // is worth a line of its own here, and a warning.
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcUserModel) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    } else {
        qCWarning(lcUserModel) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    }
    processCompletedSyncItem(folder, item);
}

// The common base for the rows of failed and synced items. _message holds the original path where
// the item has one, while _file holds the current path; for a renamed item the two differ. Callers
// add the subject, the links and the id.
Activity User::syncItemActivity(const Folder *folder, const SyncFileItem &item, const QDateTime &when) const
{
    const Account *account = _account->account().data();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._objectType = QStringLiteral("files");
    activity._syncFileItemStatus = item._status;
    activity._dateTime = when;
    activity._message = item._originalFile.isEmpty() ? item._file : item._originalFile;
    activity._link = account->url();
    activity._accountName = account->displayName();
    activity._file = item._file;
    activity._folder = folder->alias();
    activity._eventType = fileActionOf(item._instruction);
    return activity;
}

// Splits completed items in two. Failed ones become error rows immediately, some with an action to
// solve the problem. Good ones are only queued as a function that builds the row later, because a
// large sync brings thousands of them.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Down && item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC) {
        qCDebug(lcUserModel) << "Skipping activities about changes coming from server.";
        return;
    }
    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcUserModel) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
        // An ignored file gets its log line but no row.
        if (item->_status == SyncFileItem::FileIgnored) {
            return;
        }
        Activity activity = syncItemActivity(folder, *item, QDateTime::currentDateTime());
        activity._subject = item->_errorString;
        if (item->_status == SyncFileItem::Conflict) {
            // The copy's name alone does not tell which file the server's version went to.
            Folder *journalFolder = ownFolder(folder->alias());
            const QString base =
                QString::fromUtf8(journalFolder->journalDb()->conflictFileBaseName(item->_file.toUtf8()));
            if (!base.isEmpty()) {
                activity._subject += QLatin1Char('\n') + tr("Server version: %1").arg(base);
            }
        }
        // The id is made from the finished subject and the path, so the conflict's base name must
        // already be in the subject. The same file failing in the same way gets the same id again,
        // which keeps its notice from being repeated.
        activity._id = notificationIdFromText(activity._subject + activity._message);
        switch (item->_status) {
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash:
            activity._links = {primaryLink(tr("Resolve conflict"), activity._link.toString(), "FIX_CONFLICT_LOCALLY")};
            break;
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
            activity._links = {primaryLink(tr("Rename file"), activity._link.toString(), "RENAME_LOCAL_FILE")};
            // An invalid name also raises a desktop notice, once while its id is remembered. The
            // conflict cases above get just their row and its action.
            if (canShowNotification(activity._id)) {
                markNotified(activity._id);
                Logger::instance()->postGuiLog(item->_file, activity._subject);
            }
            break;
        default:
            break;
        }
        _activityModel->addErrorToActivityList(activity, ActivityListModel::ErrorType::SyncError);
        return;
    }

    qCDebug(lcUserModel) << "Item " << item->_file << " retrieved successfully.";
    // The row is made when it goes into the list, if its folder is still there then.
    const qint64 when = QDateTime::currentMSecsSinceEpoch();
    // The function may run after the folder is gone, so it holds the alias and looks the folder up
    // again instead of keeping a pointer; returning nothing means no row. The copied shared
    // pointer keeps the item alive until then, and the captured time makes the row show when the
    // item completed, not when the row was built.
    _activityModel->queueSyncFileItem([this, folderAlias = folder->alias(), item, when]() -> std::optional<Activity> {
        const Folder *folder = ownFolder(folderAlias);
        if (!folder) {
            return std::nullopt;
        }
        return syncedItemActivity(folder, *item, QDateTime::fromMSecsSinceEpoch(when));
    });
}

// Replaces the path in _message with a sentence, so the file name has to be taken out first:
// "docs/a.txt" gives "a.txt". Uploads are worded as the user's own doing, such as "You changed
// a.txt", and what comes from the server as "Deleted" or "Synced".
Activity User::syncedItemActivity(const Folder *folder, const SyncFileItem &item, const QDateTime &when) const
{
    Activity activity = syncItemActivity(folder, item, when);
    const QString fileName = activity._message.section(QLatin1Char('/'), -1);
    if (item._direction == SyncFileItem::Up) {
        if (activity._eventType == QLatin1String("file_renamed")) {
            activity._message = tr("You renamed %1").arg(fileName);
        } else if (activity._eventType == QLatin1String("file_deleted")) {
            activity._message = tr("You deleted %1").arg(fileName);
        } else if (activity._eventType == QLatin1String("file_created")) {
            activity._message = tr("You created %1").arg(fileName);
        } else {
            activity._message = tr("You changed %1").arg(fileName);
        }
    } else if (activity._eventType == QLatin1String("file_deleted")) {
        activity._message = tr("Deleted %1").arg(fileName);
    } else {
        activity._message = tr("Synced %1").arg(fileName);
    }
    // A file-type icon is added only where a local file with content should exist, which leaves
    // out deleted items and placeholders. An empty local path also means no icon.
    if (activity._eventType != QLatin1String("file_deleted") && !item._file.isEmpty() && !leavesPlaceholder(item)) {
        const QString localFile = FolderMan::instance()->localFileForServerPath(
            folder->remotePathTrailingSlash() + item._file, _account->account());
        if (!localFile.isEmpty()) {
            activity._previews.append(typePreview(item, localFile, fileName, _account->account()->url().toString()));
        }
    }
    return activity;
}

// Reports a problem of a whole folder rather than of one file, so the row carries the folder's
// path as message and no file name. When the remote storage is full, the row also offers to retry
// the uploads, with the folder's path as the link and no verb.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    qCWarning(lcUserModel) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;
    Activity activity;
    activity._type = Activity::SyncResultType;
    activity._syncResultStatus = SyncResult::Error;
    activity._dateTime = QDateTime::currentDateTime();
    activity._subject = message;
    activity._message = folder->shortGuiLocalPath();
    activity._link = QUrl(folder->shortGuiLocalPath());
    activity._accountName = _account->account()->displayName();
    activity._folder = folderAlias;
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        activity._links.append(primaryLink(tr("Retry all uploads"), folder->path(), QByteArray()));
    }
    _activityModel->addErrorToActivityList(activity, errorTypeOf(category));
}

// Adds an error that expires. Its expiry time is set ten minutes ahead, slotCheckExpiredActivities
// removes it then, and the clean-up in slotProgressInfo passes over it because its expiry is not
// -1. Unlike slotAddError it also raises a desktop notice. An empty subject is replaced by the
// folder's path.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
                             const QString &subject, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    qCWarning(lcUserModel) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._syncFileItemStatus = status;
    activity._dateTime = QDateTime::currentDateTime();
    activity._expiryMsecs = _wallClock() + errorExpiryMs;
    activity._subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    activity._message = errorMessage;
    activity._link = QUrl(folder->shortGuiLocalPath());
    activity._accountName = _account->account()->displayName();
    activity._folder = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        activity._links = {primaryLink(tr("Resolve conflict"), activity._link.toString(), "FIX_CONFLICT_LOCALLY")};
    }
    activity._id = notificationIdFromText(activity._subject + activity._message);
    _activityModel->addErrorToActivityList(activity, errorTypeOf(category));
    showDesktopNotification(activity);
    // An active timer is left alone. Starting it again would begin its minute anew, and a steady
    // run of errors could then keep the check from ever happening.
    if (!_expiredActivitiesTimer.isActive()) {
        _expiredActivitiesTimer.start(expiryCheckIntervalMs);
    }
}

// Walks a copy of the list, as removing rows changes the model's own. Entries with an expiry of
// zero or less never expire. The timer stops only when no error is left at all, so it keeps
// ticking while lasting errors remain and is started again by the next expiring one.
void User::slotCheckExpiredActivities()
{
    const qint64 now = _wallClock();
    const ActivityList errors = _activityModel->errorActivities();
    for (const Activity &activity : errors) {
        if (activity._expiryMsecs > 0 && activity._expiryMsecs <= now) {
            _activityModel->removeActivityFromActivityList(activity);
        }
    }
    if (_activityModel->errorActivities().isEmpty()) {
        _expiredActivitiesTimer.stop();
    }
}

// Two moments of a sync run matter here. At Reconciling, old errors that the run will find again
// are removed so that they are not listed twice. At Finished, the conflicts still in the list are
// sent out.
void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconciling) {
        const Folder *folder = ownFolder(folderAlias);
        if (!folder) {
            return;
        }
        // What this run walks again will report its errors anew.
        const SyncEngine &engine = folder->syncEngine();
        const bool fullWalk = engine.lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
        const ActivityList errors = _activityModel->errorActivities();
        for (const Activity &activity : errors) {
            // Errors with an expiry time are left to the timer, and errors of other folders to the
            // runs of those folders.
            if (activity._expiryMsecs != -1 || activity._folder != folderAlias) {
                continue;
            }
            // The directory is asked for relative to the sync folder: "docs/a.txt" gives "docs".
            // For a file at the top, path() gives ".", which is turned into the empty string that
            // stands for the root.
            QString directory = QFileInfo(activity._file).path();
            if (directory == QLatin1String(".")) {
                directory.clear();
            }
            // An error goes when the run walked the whole file system, when its file no longer
            // exists, or when its directory is among those walked. In other cases the run will not
            // look at the file, and removing the row would hide a problem that still exists.
            if (fullWalk || !FileSystem::fileExists(folder->path() + activity._file)
                || engine.shouldDiscoverLocally(directory)) {
                _activityModel->removeActivityFromActivityList(activity);
            }
        }
    } else if (progress.status() == ProgressInfo::Finished) {
        // The conflicts are read from the rows rather than from this run, so those kept from
        // earlier runs are included. The signal goes out with an empty list too, which tells the
        // receivers that no conflict is left.
        QStringList conflicts;
        for (const Activity &activity : _activityModel->errorActivities()) {
            if (activity._folder == folderAlias && activity._syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts.append(activity._file);
            }
        }
        emit ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

// Quota and certificate notices.

void User::slotQuotaChanged(qint64 usedBytes, qint64 availableBytes)
{
    if (availableBytes < 0) {
        // The server reports no quota.
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        return;
    }
    const qint64 total = usedBytes + availableBytes;
    // When the total is not positive or the warnings are switched off, the last percentage stays
    // as it was. After the warnings are switched on again, a band entered in the meantime can
    // therefore still raise its warning.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    // With 85 GB used and 15 GB available the total is 100 GB, which makes 85 percent.
    const int percent = int(qMin<long>(100, std::lround(double(usedBytes) / double(total) * 100.0)));
    qCDebug(lcUserModel) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);
    // Each band warns once while the usage climbs into it.
    int band = 0;
    // The highest band that was newly entered wins. From 70 to 96 percent only the 95 warning
    // comes. At 92 after 85 the 90 warning comes, and at 93 none, because the last value is
    // already above 90. Falling to 70 and climbing to 85 warns at 80 again.
    for (const int candidate : {95, 90, 80}) {
        if (percent >= candidate && _lastQuotaPercent < candidate) {
            band = candidate;
            break;
        }
    }
    if (band != 0) {
        // The old warning is removed while the member still holds the values it was listed with.
        // Filling in the new ones first would leave nothing to find the old row by, and warnings
        // would pile up.
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        _quotaWarningActivity._type = Activity::OpenSettingsNotificationType;
        _quotaWarningActivity._dateTime = QDateTime::currentDateTime();
        _quotaWarningActivity._subject = tr("Quota Warning - %1 percent or more storage in use").arg(band);
        _quotaWarningActivity._accountName = _account->account()->displayName();
        // An id made from the current time is new for each warning, so a band entered again is not
        // held back as already notified.
        _quotaWarningActivity._id = qint64(qHash(QDateTime::currentMSecsSinceEpoch(), 0));
        showDesktopNotification(_quotaWarningActivity);
        // The overload for one activity lists only those with links, and none are set here, so the
        // row is added separately.
        _activityModel->addNotificationToActivityList(_quotaWarningActivity);
    }
    _lastQuotaPercent = percent;
}

// The id comes from a fixed text, so each call builds the same notice. The old row is removed
// first in either case: it is then added back if the migration is still due, and stays away once
// it is done. The desktop notice follows the same id and does not repeat while that is remembered.
void User::updateCertificateMigrationNotice()
{
    Activity notice;
    notice._type = Activity::OpenSettingsNotificationType;
    notice._subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice._message = tr("Trigger the migration");
    notice._accountName = _account->account()->displayName();
    notice._id = notificationIdFromText(QStringLiteral("migrate-certificate"));
    notice._dateTime = QDateTime::currentDateTime();
    _activityModel->removeActivityFromActivityList(notice);
    if (_account->account()->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

// Team folders.

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    // When the server stops offering team folders the list is emptied, and the signal is sent only
    // if there was something to empty.
    if (_account->account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
    } else if (!_trayFolderInfos.isEmpty()) {
        _trayFolderInfos.clear();
        emit groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    QUrl url = Utility::concatUrlPath(_account->account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    url.setQuery(query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = _account->account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply) {
        qCWarning(lcTrayActivity) << "Team folders fetch error";
        return;
    }
    // The old list is set aside for the comparison at the end and the member starts out empty. A
    // failed request or unreadable JSON therefore leaves an empty list, with a signal if there
    // were entries before. A null reply returns earlier and leaves the list as it is.
    const QVariantList oldList = std::exchange(_trayFolderInfos, {});
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        if (!oldList.isEmpty()) {
            emit groupFoldersChanged();
        }
        qCWarning(lcTrayActivity) << "Team folders fetch error"
                                  << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        return;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcTrayActivity) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!oldList.isEmpty()) {
            emit groupFoldersChanged();
        }
        return;
    }
    // The map's values in key order.
    const QVariantMap data =
        json.object().toVariantMap().value(QStringLiteral("ocs")).toMap().value(QStringLiteral("data")).toMap();
    QList<TrayFolderInfo> infos;
    for (const QVariant &value : data) {
        // Entries whose mount point gives no folder info are skipped.
        if (const auto info = TrayFolderInfo::fromMountPoint(value.toMap().value(QStringLiteral("mount_point")).toString())) {
            infos.append(*info);
        }
    }
    std::sort(infos.begin(), infos.end(),
              [](const TrayFolderInfo &a, const TrayFolderInfo &b) { return a._fullPath < b._fullPath; });
    // Local sync folders are shown ahead of the team folders, and only when there is at least one
    // team folder. Walking them backwards while prepending keeps their order: with A and B, first
    // B and then A is put in front, giving A, B and the team folders.
    if (!infos.isEmpty()) {
        const QList<Folder *> folders = foldersOf(_account.data());
        for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
            infos.prepend(TrayFolderInfo::fromLocalFolder(**folder));
        }
    }
    for (const TrayFolderInfo &info : std::as_const(infos)) {
        _trayFolderInfos.append(QVariant::fromValue(info));
    }
    // The sizes must be compared first, because std::equal takes its length from the old list and
    // would read past the end of a shorter new one. The elements are unpacked to TrayFolderInfo,
    // so that its own comparison decides.
    const bool changed = oldList.size() != _trayFolderInfos.size()
        || !std::equal(oldList.cbegin(), oldList.cend(), _trayFolderInfos.cbegin(), [](const QVariant &a, const QVariant &b) {
               return a.value<TrayFolderInfo>() == b.value<TrayFolderInfo>();
           });
    if (changed) {
        emit groupFoldersChanged();
    }
}

// Opens the local copy when one of the account's sync folders has it, otherwise the files page of
// the server in the browser. An account without a sync folder gets neither.
void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    const QList<Folder *> folders = foldersOf(_account.data());
    if (folders.isEmpty()) {
        return;
    }
    // Only a mount point inside a sync folder's remote path has a local copy: its path
    // relative to the folder, or none.
    const QString absolute = fullRemotePath.startsWith(QLatin1Char('/')) ? fullRemotePath : QLatin1Char('/') + fullRemotePath;
    // For "/Team/Docs" and the remote root "/Team/" the journal is asked for "Docs"; with the root
    // "/" it is asked for "Team/Docs". The root ends with a slash, so "/Teamwork" does not pass
    // for something inside "/Team/". The journal must know the path as a directory, or the next
    // folder is tried.
    for (Folder *folder : folders) {
        const QString remoteRoot = folder->remotePathTrailingSlash();
        SyncJournalFileRecord record;
        if (absolute.startsWith(remoteRoot) && folder->journalDb()->getFileRecord(absolute.mid(remoteRoot.size()), &record)
            && record.isValid() && record.isDirectory()) {
            qCInfo(lcTrayActivity) << "Opening locally a folder" << fullRemotePath;
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
            return;
        }
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(_account->account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // The browser needs a web address, so a scheme that does not begin with "http" is replaced.
    if (!url.scheme().startsWith(QLatin1String("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcTrayActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

// An empty path opens the account's first folder. Any other path must equal the path of a sync
// folder exactly; a path inside one opens nothing.
void User::openLocalFolder(const QString &localPath) const
{
    for (const Folder *folder : foldersOf(_account.data())) {
        if (localPath.isEmpty() || folder->path() == localPath) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
            return;
        }
    }
}

// Chat replies.

void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                                const QString &replyTo)
{
    auto *reply = new TolviReply(_account.data(), this);
    connect(reply, &TolviReply::replyMessageSent, this, [this, activityIndex](const QString &sent) {
        _activityModel->setReplyMessageSent(activityIndex, sent);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

// The assistant chat.

namespace {
    // The type ids of the server's text tasks, the chat first.
    const QString chatTaskType = QStringLiteral("core:text2text:chat");
    const QString textTaskType = QStringLiteral("core:text2text");
    const QString statusKey = QStringLiteral("status");
    const QString taskFailed = QStringLiteral("STATUS_FAILED");
    const QString taskSuccessful = QStringLiteral("STATUS_SUCCESSFUL");

    // Polls allowed while one question waits for its answer.
    constexpr int assistantPollLimit = 60;

    bool isSuccessStatus(int statusCode)
    {
        return statusCode >= 200 && statusCode <= 299;
    }

    // A missing or mistyped level turns into an empty object at each step, so callers can read on
    // without checks and simply find nothing.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // Minus one when the id is missing, is not a number or has a fraction. An id sent as a string
    // is not accepted either.
    qint64 taskId(const QJsonObject &task)
    {
        const QJsonValue id = task.value(QStringLiteral("id"));
        return id.isDouble() ? id.toInteger(-1) : -1;
    }

    // The first string among the keys of object, or none.
    std::optional<QString> firstString(const QJsonObject &object, std::initializer_list<QString> keys)
    {
        for (const QString &key : keys) {
            if (const QJsonValue value = object.value(key); value.isString()) {
                return value.toString();
            }
        }
        return std::nullopt;
    }
} // namespace

// Starts one question. Its way leads over the task types, if they are not known yet, to the
// scheduled task, the polling and finishAssistantTask. Just one question runs at a time, and
// _assistantRequestInProgress guards that. An empty question is dropped silently, the other
// refusals set an error text.
void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAssistantEnabled()) {
        setAssistantError(tr("Assistant is not available for this account."));
        return;
    }
    if (_assistantRequestInProgress) {
        setAssistantError(tr("Assistant is already processing a request."));
        return;
    }
    // Created with the first question and kept for the later ones, so the signals are connected
    // just once.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(_account->account(), this);
        connect(_assistantConnector, &OcsAssistantConnector::taskTypesFetched, this,
                &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    // Taken before the question joins the messages: this history holds the earlier turns, and the
    // question is handed over as an argument of its own.
    const QStringList history = assistantHistory();

    _assistantQuestion = trimmed;
    emit assistantQuestionChanged();
    setAssistantError(QString());
    setAssistantResponse(tr("Sending your request…"));
    appendAssistantMessage(QStringLiteral("user"), trimmed);
    setAssistantRequestInProgress(true);
    _assistantPollCount = 0;
    // With no task id, a task list still on its way from an earlier question is ignored by
    // slotAssistantTasksFetched and cannot answer this one.
    _assistantTaskId = -1;

    if (_assistantTaskType.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else {
        _assistantConnector->scheduleTask(trimmed, _assistantTaskType, history, QStringLiteral("assistant"), QString());
    }
}

// Resets the chat and gives up a running question. The id is taken out first, so that task lists
// arriving later find nothing to wait for, and the task is then deleted on the server. Whether
// there was content has to be noted before it is cleared, as an empty chat sends no signals for
// its texts.
void User::clearAssistantResponse()
{
    const bool hadContent = !_assistantResponse.isEmpty() || !_assistantError.isEmpty()
        || !_assistantQuestion.isEmpty() || !_assistantMessages.isEmpty();
    _assistantPollTimer.stop();
    const qint64 runningTaskId = std::exchange(_assistantTaskId, -1);
    if (_assistantRequestInProgress) {
        setAssistantRequestInProgress(false);
    }
    if (hadContent) {
        // All four are cleared before the first signal, so whoever reads the others in answer to
        // one of them does not see leftovers.
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        emit assistantQuestionChanged();
        emit assistantResponseChanged();
        emit assistantErrorChanged();
        emit assistantMessagesChanged();
    }
    if (_assistantConnector && runningTaskId > 0) {
        _assistantConnector->deleteTask(runningTaskId);
    }
}

// Prefers the chat type and falls back to plain text. An empty result means that the server offers
// neither.
QString User::assistantTaskTypeIdFromResponse(const QJsonDocument &json)
{
    const QJsonObject types = ocsData(json).value(QStringLiteral("types")).toObject();
    for (const QString &type : {chatTaskType, textTaskType}) {
        if (types.contains(type)) {
            qCDebug(lcTrayActivity) << "Assistant task type" << type << types.value(type).toObject();
            return type;
        }
    }
    return {};
}

// The answer can come in several shapes, tried from the plain to the nested. An output that is a
// string is the answer itself. In an output object, an inner output string comes next, then "text"
// or "answer" inside an inner object, and last the same keys in the outer one. When nothing fits,
// the text is empty.
QString User::assistantTaskOutputText(const QJsonObject &task)
{
    const QJsonValue output = task.value(QStringLiteral("output"));
    if (output.isString()) {
        return output.toString();
    }
    if (!output.isObject()) {
        return {};
    }
    const QJsonObject outer = output.toObject();
    const QJsonValue inner = outer.value(QStringLiteral("output"));
    if (inner.isString()) {
        return inner.toString();
    }
    if (inner.isObject()) {
        if (const auto text = firstString(inner.toObject(), {QStringLiteral("text"), QStringLiteral("answer")})) {
            return *text;
        }
    }
    return firstString(outer, {QStringLiteral("text"), QStringLiteral("answer")}).value_or(QString());
}

// Only the failed and successful statuses end a task. A missing or unknown status counts as
// running, so polling goes on until its limit ends the wait.
bool User::assistantTaskStillRunning(const QJsonObject &task)
{
    if (!task.contains(statusKey)) {
        return true;
    }
    const QString status = task.value(statusKey).toString();
    qCDebug(lcTrayActivity) << "Assistant task status" << status;
    return status != taskFailed && status != taskSuccessful;
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccessStatus(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    // The type is kept for later questions, which then go straight to scheduling. If none was
    // found it stays empty, and the next question asks the server again.
    _assistantTaskType = assistantTaskTypeIdFromResponse(json);
    if (_assistantTaskType.isEmpty()) {
        setAssistantError(tr("No supported assistant task types were returned."));
        setAssistantRequestInProgress(false);
        return;
    }
    // The history now ends with the question itself.
    _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskType, assistantHistory(),
                                      QStringLiteral("assistant"), QString());
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (!isSuccessStatus(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _assistantTaskId = taskId(ocsData(json).value(QStringLiteral("task")).toObject());
    // Without the id no task of the list is known to be this question's: waiting would take
    // another task's answer, and delete that task.
    if (_assistantTaskId < 1) {
        qCWarning(lcTrayActivity) << "Assistant request error:" << QStringLiteral("schedule") << "no task id";
        endAssistantRequestWithError(tr("The assistant did not return a task."));
        return;
    }
    setAssistantResponse(tr("Waiting for the assistant response…"));
    // The count begins anew here, so the waiting time runs from the moment the task was scheduled.
    _assistantPollCount = 0;
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

// Each tick asks for the task list once. With a tick every 2 seconds and a limit of 60, a question
// is polled for about two minutes; the tick after the 60th poll ends the wait.
void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    if (_assistantPollCount < assistantPollLimit) {
        ++_assistantPollCount;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }
    // The task id is kept when the wait ends, so a task list still on its way can bring the answer
    // or take up the polling again.
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    if (_assistantResponse.isEmpty()) {
        setAssistantResponse(tr("No response yet. Please try again later."));
    }
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccessStatus(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // Only the scheduled task answers; a list read after a reset waits for nothing.
    if (_assistantTaskId < 1) {
        return;
    }
    const QJsonArray tasks = ocsData(json).value(QStringLiteral("tasks")).toArray();
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        // Compares the id as well as the state, because the list can hold other tasks of the same
        // type.
        if (taskId(task) == _assistantTaskId && !assistantTaskStillRunning(task)) {
            finishAssistantTask(task, _assistantTaskId);
            return;
        }
    }
    // A late reply after the waiting period ended starts polling again.
    if (!_assistantPollTimer.isActive()) {
        _assistantPollCount = 0;
        _assistantPollTimer.start();
    }
}

void User::finishAssistantTask(const QJsonObject &task, qint64 id)
{
    if (task.value(statusKey).toString() == taskFailed) {
        // a failed task's output is no answer
        qCWarning(lcTrayActivity) << "Assistant task failed:" << id;
        setAssistantResponse(QString());
        endAssistantRequestWithError(tr("The assistant could not answer this question."));
    } else {
        _assistantPollTimer.stop();
        const QString answer = assistantTaskOutputText(task);
        setAssistantResponse(answer);
        appendAssistantMessage(QStringLiteral("assistant"), answer);
        qCInfo(lcTrayActivity) << "Assistant task" << id << "answered";
        // By now the answer is in the message list, which keeps it. The response text is emptied
        // again so that it does not hold the same answer a second time.
        setAssistantResponse(QString());
        setAssistantRequestInProgress(false);
    }
    // The task is deleted on the server after a failure as well as after an answer.
    _assistantConnector->deleteTask(id);
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (!isSuccessStatus(statusCode)) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

// The common way out for requests that failed in the connector and for answers with a status
// outside 200 to 299. The context goes only to the log; the user sees the status code.
void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    endAssistantRequestWithError(tr("Assistant request failed (%1).").arg(statusCode));
    qCWarning(lcTrayActivity) << "Assistant request error:" << context << statusCode;
}

// Stopping the timer keeps further polls from being sent for a request that has already ended.
void User::endAssistantRequestWithError(const QString &error)
{
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    setAssistantError(error);
}

// Each message becomes one compact JSON text. The role "user" is written as "human", so the
// question "Hi" yields an object with the content "Hi" and the role "human". Messages without text
// are left out, such as an answer in which no text was found.
QStringList User::assistantHistory() const
{
    QStringList history;
    for (const QVariant &entry : _assistantMessages) {
        const QVariantMap message = entry.toMap();
        const QString text = message.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            continue;
        }
        const bool answer = message.value(QStringLiteral("role")).toString() == QLatin1String("assistant");
        // QJsonObject orders its keys: "content" comes before "role".
        const QJsonObject item{{QStringLiteral("content"), text},
                               {QStringLiteral("role"), answer ? QStringLiteral("assistant") : QStringLiteral("human")}};
        history.append(QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact)));
    }
    return history;
}

void User::setAssistantResponse(const QString &text)
{
    _assistantResponse = text;
    emit assistantResponseChanged();
}

void User::setAssistantError(const QString &text)
{
    _assistantError = text;
    emit assistantErrorChanged();
}

void User::setAssistantRequestInProgress(bool inProgress)
{
    _assistantRequestInProgress = inProgress;
    emit assistantRequestInProgressChanged();
}

void User::appendAssistantMessage(const QString &role, const QString &text)
{
    _assistantMessages.append(QVariantMap{{QStringLiteral("role"), role}, {QStringLiteral("text"), text}});
    emit assistantMessagesChanged();
}

// The model.

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel; // lives as long as the process, like the tray
    return model;
}

// A QML engine would otherwise take ownership of the singleton and delete it along with itself,
// while the C++ code goes on using it.
UserModel *UserModel::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

// The accounts may be loaded before or after this model is made. If they are there, the list is
// built now; if not, accountListInitialized does it. Until then _init makes accountAdded do
// nothing, so the accounts are not added one by one while they load. Later additions walk the
// entire account list, and addUser skips those already known.
UserModel::UserModel()
{
    auto *accounts = AccountManager::instance();
    if (!accounts->accounts().isEmpty()) {
        populate();
    }
    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderListChanged, this, &UserModel::refreshSyncErrorUsers);
        connect(folders, &FolderMan::folderSyncStateChange, this, &UserModel::refreshSyncErrorUsers);
    }
    connect(accounts, &AccountManager::accountAdded, this, [this] {
        if (!_init) {
            buildUserList();
        }
    });
    connect(accounts, &AccountManager::accountRemoved, this, &UserModel::slotAccountRemoved);
    connect(accounts, &AccountManager::accountListInitialized, this, [this] {
        if (_init) {
            populate();
        }
    });
}

// Adds the users and then chooses the remembered account, or the first one if no account matches.
void UserModel::populate()
{
    buildUserList();
    if (!_users.isEmpty()) {
        const uint remembered = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (_users.at(row)->accountState()->account()->id().toUInt() == remembered) {
                setCurrentUserId(row);
            }
        }
        if (_currentUserId < 0) {
            setCurrentUserId(0);
        }
    }
    // Must stay true until the choice is made. Otherwise addUser would make the first user current
    // on its own, and setCurrentUserId would write that account into the configuration before the
    // remembered one has been read from it.
    _init = false;
}

void UserModel::buildUserList()
{
    for (const auto &account : AccountManager::instance()->accounts()) {
        addUser(account);
    }
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_users.size());
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {{NameRole, "name"},
            {ServerRole, "server"},
            {ServerHasUserStatusRole, "serverHasUserStatus"},
            {StatusRole, "status"},
            {StatusIconRole, "statusIcon"},
            {StatusEmojiRole, "statusEmoji"},
            {StatusMessageRole, "statusMessage"},
            {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
            {AvatarRole, "avatar"},
            {IsCurrentUserRole, "isCurrentUser"},
            {IsConnectedRole, "isConnected"},
            {IdRole, "id"},
            {CanLogoutRole, "canLogout"},
            {RemoveAccountTextRole, "removeAccountText"},
            {SyncStatusIconRole, "syncStatusIcon"},
            {SyncStatusOkRole, "syncStatusOk"}};
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _users.size()) {
        return {};
    }
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->desktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    // The id seen by QML is the row number, not the id of the account. It is the number that
    // login, logout and removeAccount expect, and it shifts when an earlier row is removed.
    case IdRole:
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        return user->canLogout() ? tr("Remove account") : tr("Leave share");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

// Null while no user is chosen: the current id is then -1, which lies outside the list.
User *UserModel::currentUser() const
{
    return _users.value(_currentUserId, nullptr);
}

User *UserModel::firstSyncErrorUser() const
{
    return _users.value(firstSyncErrorUserId(), nullptr);
}

QString UserModel::currentUserServer() const
{
    const User *user = currentUser();
    return user ? user->server() : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return id >= 0 && id < _users.size() && _users.at(id)->isConnected();
}

QSharedPointer<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    const auto accounts = AccountManager::instance()->accounts();
    if (id < 0 || id >= accounts.size()) {
        return {};
    }
    return accounts.at(id)->account()->userStatusConnector();
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *user = currentUser();
    return user ? user->activityModel() : nullptr;
}

User *UserModel::userForAccount(AccountState *account) const
{
    const int row = userIndexForAccount(account);
    return row < 0 ? nullptr : _users.at(row);
}

// Compares account ids rather than pointers. The answer is -1 for null and for an account without
// a row.
int UserModel::userIndexForAccount(AccountState *account) const
{
    if (!account) {
        return -1;
    }
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState()->account()->id() == account->account()->id()) {
            return row;
        }
    }
    return -1;
}

// The row is looked up at the moment of the signal, because removals shift the rows. A User that
// is not in the list, for instance one still being set up in addUser, changes nothing.
void UserModel::emitRowChanged(User *user, const QList<int> &roles)
{
    const int row = int(_users.indexOf(user));
    if (row >= 0) {
        emit dataChanged(index(row), index(row), roles);
    }
}

// Calling this again for a known account adds no row, which lets buildUserList pass the whole
// account list each time. The error list is refreshed either way.
void UserModel::addUser(const AccountStatePtr &account, bool isCurrent)
{
    const bool known = std::any_of(_users.cbegin(), _users.cend(), [&account](const User *user) {
        return user->accountState()->account() == account->account();
    });
    if (!known) {
        const int row = int(_users.size());
        beginInsertRows(QModelIndex(), row, row);
        // The User gets no parent. The model owns it, and slotAccountRemoved deletes it.
        auto *user = new User(account, isCurrent);
        user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
        connect(user, &User::avatarChanged, this, [this, user] { emitRowChanged(user, {AvatarRole}); });
        connect(user, &User::statusChanged, this, [this, user] {
            emitRowChanged(user, {StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
        });
        connect(user, &User::desktopNotificationsAllowedChanged, this,
                [this, user] { emitRowChanged(user, {DesktopNotificationsAllowedRole}); });
        connect(user, &User::accountStateChanged, this, [this, user] { emitRowChanged(user, {IsConnectedRole}); });
        connect(user, &User::syncStatusChanged, this,
                [this, user] { emitRowChanged(user, {SyncStatusIconRole, SyncStatusOkRole}); });
        connect(user, &User::accountStateChanged, this, &UserModel::refreshSyncErrorUsers);
        _users.append(user);
        // The user has to be in the list by now, or setCurrentUserId would reject the row as out
        // of range. Once the start is over, the first account added to an empty list becomes the
        // current one without being asked for.
        if (isCurrent || (_currentUserId < 0 && !_init)) {
            setCurrentUserId(row);
        }
        endInsertRows();
        emit currentUserChanged();
    }
    refreshSyncErrorUsers();
}

// A negative id means that no user is current; an id past the end is ignored. The flag on each
// User and _currentUserId are kept in step here, so the current user should be changed through
// this method alone.
void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size()) {
        return;
    }
    User *user = _users.at(id);
    // The number alone does not show every change. With A, B and C and B current at row 1,
    // removing B moves C into row 1: the id stays the same, but C does not have its flag yet. That
    // is how the change is noticed and the signal still sent.
    const bool flagSet = !user->isCurrentUser();
    if (flagSet) {
        for (auto *other : std::as_const(_users)) {
            other->setCurrentUser(false);
        }
        user->setCurrentUser(true);
    }
    if (id != _currentUserId) {
        ConfigFile().setLastSelectedAccount(user->accountState()->account()->id().toUInt());
        _currentUserId = id;
        emit currentUserChanged();
    } else if (flagSet) {
        emit currentUserChanged();
    }
}

// Goes through slotRefresh, so calls in quick succession are held to its minimum gap.
void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser()) {
        user->slotRefresh();
    }
}

void UserModel::openCurrentAccountLocalFolder(const QString &localPath)
{
    if (const User *user = currentUser()) {
        user->openLocalFolder(localPath);
    }
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser()) {
        user->openFolderLocallyOrInBrowser(fullRemotePath);
    }
}

void UserModel::openCurrentAccountFeaturedApp()
{
    const User *user = currentUser();
    if (!user) {
        return;
    }
    if (!user->isFeaturedAppEnabled()) {
        qCWarning(lcUserModel) << "There is no feature app enabled on" << user->server();
        return;
    }
    if (const AccountApp *app = user->chatApp()) {
        Utility::openBrowser(app->url());
    }
}

// Web addresses go to the browser through the tray. A local path is opened only when it lies in a
// sync folder of the current account, so an activity cannot open just any file on the computer.
// Without a current user no local path is opened.
void UserModel::openActivityUrl(const QUrl &url)
{
    if (!url.isLocalFile()) {
        Systray::instance()->openUrlInBrowser(url);
        return;
    }
    const User *user = currentUser();
    const QFileInfo info(url.toLocalFile());
    if (!user || !isInAccountSyncFolder(info.filePath(), user->accountState()->account())) {
        qCWarning(lcUserModel) << "Not opening a local path outside the account's sync folders:"
                               << HttpLogger::urlText(url);
        return;
    }
    Utility::openLocalFileOrItsFolder(info.canonicalFilePath());
}

void UserModel::openCurrentAccountServer()
{
    const User *user = currentUser();
    if (!user) {
        return;
    }
    QString server = user->server(false);
    if (!server.startsWith(QStringLiteral("http://")) && !server.startsWith(QStringLiteral("https://"))) {
        server.prepend(QStringLiteral("https://"));
    }
    QDesktopServices::openUrl(QUrl(server, QUrl::TolerantMode));
}

// Collects row numbers, so it has to run after rows are added or removed and not just when a sync
// result changes. Accounts without a connection are left out. Unresolved conflicts count as an
// error here, since normalisedStatus reports them as Problem.
void UserModel::refreshSyncErrorUsers()
{
    QList<int> rows;
    for (int row = 0; row < _users.size(); ++row) {
        const AccountState *account = _users.at(row)->accountState().data();
        if (!account->isConnected()) {
            continue;
        }
        const auto folders = foldersOf(account);
        const bool inError = std::any_of(folders.cbegin(), folders.cend(), [](const Folder *folder) {
            const auto status = normalisedStatus(folder->syncResult());
            return status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError;
        });
        if (inError) {
            rows.append(row);
        }
    }
    if (rows != _syncErrorUsers) {
        _syncErrorUsers = rows;
        emit syncErrorUsersChanged();
    }
}

void UserModel::login(int id)
{
    if (id < 0 || id >= _users.size()) {
        return;
    }
    const auto account = _users.at(id)->accountState();
    // Comes before signIn, so that the new attempt does not start out with certificates rejected
    // earlier.
    account->account()->resetRejectedCertificates();
    account->signIn();
}

void UserModel::logout(int id)
{
    if (id >= 0 && id < _users.size()) {
        _users.at(id)->accountState()->signOut();
    }
}

// Blocks until the user has decided. The text is shown as HTML, so the name is escaped, or
// characters such as "&" in it would be read as markup.
bool UserModel::confirmRemoval(const QString &name) const
{
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
                    tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                       "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                        .arg(Utility::escape(name)),
                    QMessageBox::NoButton);
    QPushButton *remove = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);

    static const VarentaTheme brand;
    const bool dark = Theme::instance()->darkMode();
    // "Segoe UI" falls back to the default family where it is not installed.
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QMessageBox QLabel { %2 } ")
                          .arg(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF"),
                               brand.fontStyleSheet(QStringLiteral("Segoe UI"), QStringLiteral("16px"),
                                                    QStringLiteral("400"),
                                                    dark ? QStringLiteral("#D6E4F5") : QStringLiteral("#000000"))));
    box.setIconPixmap(QPixmap(Theme::themePrefix + QStringLiteral("vel/vel-questionMark.svg")));
    remove->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    // The pieces of the box are looked up as children because QMessageBox gives no access to them.
    // Each lookup may come back empty, and then just that bit of styling is left out.
    if (auto *buttons = box.findChild<QDialogButtonBox *>()) {
        buttons->setLayoutDirection(Qt::RightToLeft);
        buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
    if (auto *layout = box.findChild<QHBoxLayout *>()) {
        layout->setSpacing(8);
    }
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->setMinimumSize(529, 49);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
    box.exec();
    // Only the remove button counts as consent. Cancel and closing the window both mean no.
    return box.clickedButton() == remove;
}

void UserModel::removeAccount(int id)
{
    if (id < 0 || id >= _users.size() || !confirmRemoval(_users.at(id)->name())) {
        return;
    }
    // Holds the account state through the removal, during which the row and its User, which holds
    // it as well, go away.
    const auto account = _users.at(id)->accountState();
    // No sign-out first: the manager revokes the app password, which the sign-out would
    // forget, before the credentials forget their secrets. Its accountRemoved takes the row out.
    AccountManager::instance()->deleteAccount(account.data());
    AccountManager::instance()->save();
}

void UserModel::slotAccountRemoved(AccountState *account)
{
    // Whoever removes an account (this model, the settings, a remote wipe), its row goes with
    // it, so that no User keeps the removed account alive in the list.
    const auto it = std::find_if(_users.cbegin(), _users.cend(),
                                 [account](const User *user) { return user->accountState().data() == account; });
    if (it == _users.cend()) {
        return;
    }
    const int id = int(it - _users.cbegin());
    beginRemoveRows(QModelIndex(), id, id);
    // The User stays alive until this method returns, past the end of the row removal and the
    // change of the current user. What reacts to those signals can still let go of it before it is
    // deleted.
    std::unique_ptr<User> removed(_users.takeAt(id));
    endRemoveRows();

    // The current row keeps its number (the next account moves up into it) unless it was the
    // last; a removed row before it moves it up.
    const int count = int(_users.size());
    // With one user left row 0 becomes current, and with none the id becomes -1.
    if (count <= 1) {
        setCurrentUserId(count - 1);
    } else if (id < _currentUserId) {
        // With row 3 current and row 1 removed, the same user is now at row 2, so the number has
        // to follow it.
        setCurrentUserId(_currentUserId - 1);
    } else if (id == _currentUserId) {
        // If row 3 of four was current and is removed, three remain and the choice falls on row 2.
        // For a row in the middle the number stays the same, and setCurrentUserId notices the new
        // user by its missing flag.
        setCurrentUserId(std::min(id, count - 1));
    }
    // The error list holds row numbers, which the removal may have shifted.
    refreshSyncErrorUsers();
}

// The apps list.

UserAppsModel *UserAppsModel::instance()
{
    static UserAppsModel *model = new UserAppsModel; // lives as long as the process, like the tray
    return model;
}

UserAppsModel *UserAppsModel::create(QQmlEngine *, QJSEngine *)
{
    // As with UserModel, this keeps the QML engine from deleting an object that lives as long as
    // the process.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _apps.size()) {
        return {};
    }
    const App &app = _apps.at(index.row());
    switch (role) {
    case NameRole:
        return app.name;
    case UrlRole:
        return app.url;
    case IconUrlRole:
        return app.iconUrl.toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {{NameRole, "appName"}, {UrlRole, "appUrl"}, {IconUrlRole, "appIconUrl"}};
}

// Empties the list and fills it again from the current user, so it stays empty when there is none.
// Rows are announced one at a time, because it is not known beforehand how many apps will be left
// out.
void UserAppsModel::buildAppList()
{
    // An empty list has no last row, and announcing a removal from 0 to -1 would not be a valid
    // range.
    if (!_apps.isEmpty()) {
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    const User *user = UserModel::instance()->currentUser();
    if (!user) {
        return;
    }
    const AccountApp *chat = user->chatApp();
    for (AccountApp *app : user->accountState()->appList()) {
        // The chat app is left out unless the assistant is enabled. An account without a chat app
        // has nothing to filter.
        if (chat && app->id() == chat->id() && !user->isAssistantEnabled()) {
            continue;
        }
        const int row = int(_apps.size());
        beginInsertRows({}, row, row);
        _apps.append({app->name(), app->url(), app->iconUrl()});
        endInsertRows();
    }
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace TDC
