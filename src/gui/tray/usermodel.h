#pragma once

#include "accountstate.h"
#include "activity.h"
#include "ocsassistantconnector.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"
#include "userstatus.h"
#include "userstatusconnector.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class QJSEngine;
class QJsonDocument;
class QJsonObject;
class QNetworkReply;
class QQmlEngine;

namespace TDC {

class ActivityListModel;
class Folder;
class UnifiedSearchResultsListModel;

// One account in the tray: what the tray window shows of it (name, server, avatar, connection,
// user status, sync state) and the account's activity list.
class User : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("activitylistmodel.h")
    Q_MOC_INCLUDE("unifiedsearchresultslistmodel.h")
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray's user model")
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ shortServer CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(TDC::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ desktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(bool isSignedOut READ isSignedOut NOTIFY accountStateChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(TDC::ActivityListModel *activityModel READ activityModel CONSTANT)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(TDC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ unifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)
public:
    User(const AccountStatePtr &account, bool isCurrent, QObject *parent = nullptr);

    AccountStatePtr accountState() const { return _account; }
    ActivityListModel *activityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *unifiedSearchResultsListModel() const { return _unifiedSearchResultsListModel; }
    bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }

    QString name() const;
    // The account's address; shortened, without its scheme.
    QString server(bool shortened = true) const;
    QString shortServer() const { return server(true); }
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    UserStatus::OnlineStatus status() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool desktopNotificationsAllowed() const;
    // The account's first folder by alias, or null.
    Folder *localFolder() const;
    bool hasLocalFolder() const { return localFolder() != nullptr; }
    // The header's featured app is the server's assistant.
    bool isAssistantEnabled() const;
    bool isFeaturedAppEnabled() const { return isAssistantEnabled(); }
    QString featuredAppIcon() const;
    QString featuredAppAccessibleName() const;
    QString avatarUrl() const;
    QUrl syncStatusIcon() const { return _syncStatusIcon; }
    bool syncStatusOk() const { return _syncStatusOk; }
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    bool isSignedOut() const { return _account->isSignedOut(); }
    bool canLogout() const;
    // The folder menu: the account's local sync folders first, by alias, then the team folders;
    // empty without team folders.
    QVariantList groupFolders() const { return _trayFolderInfos; }
    // Opens a team folder: its local copy when a sync folder of the account holds it, else the
    // server's web view of it.
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    // Opens the account's sync folder at localPath, or its first when localPath is empty; nothing
    // for a path that is no sync folder of the account.
    void openLocalFolder(const QString &localPath) const;
    // The server's chat app among its navigation apps, or null.
    AccountApp *chatApp() const;

    // The assistant chat: the last question, the progress text, the last error, the conversation
    // (maps of "role" and "text") and whether a question is being answered.
    QString assistantQuestion() const { return _assistantQuestion; }
    QString assistantResponse() const { return _assistantResponse; }
    QString assistantError() const { return _assistantError; }
    QVariantList assistantMessages() const { return _assistantMessages; }
    bool assistantRequestInProgress() const { return _assistantRequestInProgress; }
    // Asks the server's assistant one question; blanks only do nothing.
    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    // Starts a new conversation, deleting the task still waited for on the server.
    Q_INVOKABLE void clearAssistantResponse();
    // The task type of a task-types reply: the chat type before the plain text type; empty for neither.
    static QString assistantTaskTypeIdFromResponse(const QJsonDocument &json);
    // The answer text of a task in any of the output shapes the server uses.
    static QString assistantTaskOutputText(const QJsonObject &task);
    // A task without "status", or with one other than failed or successful.
    static bool assistantTaskStillRunning(const QJsonObject &task);
    // The gap between two polls for the answer (2 s); tests put in their own.
    void setAssistantPollInterval(std::chrono::milliseconds interval) { _assistantPollTimer.setInterval(interval); }
    bool isAssistantPollActive() const { return _assistantPollTimer.isActive(); }

    // A monotonic clock in milliseconds, for the refresh gap and the memory of notified ids;
    // tests put in their own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { _clock = std::move(clock); }
    // Milliseconds since the epoch, for the expiry of error entries; tests put in their own.
    void setWallClock(Clock clock) { _wallClock = std::move(clock); }
    bool isExpiryCheckActive() const { return _expiredActivitiesTimer.isActive(); }

    // Turns one finished item of a sync run into an entry of the activity list.
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);

    // True when the server pushes activities and notifications over a ready channel (its
    // signals are then connected); otherwise waits for the channel to become ready.
    bool checkPushNotificationsAreReady();
    // Whether a desktop notice for the notification id may be shown now.
    bool canShowNotification(qint64 notificationId);
    // The id of an entry made by the tray itself, from its text: equal texts, equal ids.
    static qint64 notificationIdFromText(const QString &text);
    int runningNotificationRequests() const { return _notificationRequestsRunning; }
    bool isNotificationFetchRunning() const { return _notificationFetchRunning; }
    bool isNotificationRefreshTimerActive() const { return _notificationCheckTimer.isActive(); }

public slots:
    // Recomputes the account's sync status icon from its folders.
    void updateSyncStatus();
    void forceSyncNow() const;
    // The account's navigation apps were fetched: the featured app and the apps list follow.
    void slotRebuildNavigationAppList();

    void slotItemCompleted(const QString &folderAlias, const TDC::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folderAlias, const TDC::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, TDC::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, TDC::SyncFileItem::Status status, const QString &errorMessage,
                           const QString &subject, TDC::ErrorCategory category);
    void slotCheckExpiredActivities();

    void slotAddNotification(const TDC::Folder *folder, const TDC::Activity &activity);
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotNotifyCredentialsRefused();
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const TDC::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const TDC::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                              const QString &replyTo);
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(TDC::Account *account);
    void slotReceivedPushFileIdsChanges(TDC::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(TDC::Account *account);
    void slotReceivedPushActivity(TDC::Account *account);
    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const TDC::Activity &activity);
    void showDesktopNotification(const TDC::ActivityList &activityList);
    void showDesktopTolviNotification(const TDC::Activity &activity);
    void slotQuotaChanged(qint64 usedBytes, qint64 availableBytes);
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();
    void slotGroupFoldersFetched(QNetworkReply *reply);
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);
    void slotAssistantPoll();

signals:
    void nameChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    // A chat reply typed in the activity list: the row, the conversation, the text and the
    // message replied to.
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                          const QString &replyTo);
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

private:
    UserStatus currentStatus() const;
    void connectPushNotifications() const;
    // The account state is Connected and the tray window is open.
    bool isShownAndConnected() const;
    bool isOwnAccount(const Account *account) const;
    // Remembers a notice shown now.
    void markNotified(qint64 notificationId);
    // The folder of that alias when it belongs to this account, else null.
    Folder *ownFolder(const QString &alias) const;
    // The fields every entry of a finished item has; and the whole entry of an item synced
    // without a problem.
    Activity syncItemActivity(const Folder *folder, const SyncFileItem &item, const QDateTime &when) const;
    Activity syncedItemActivity(const Folder *folder, const SyncFileItem &item, const QDateTime &when) const;
    // Lists, or takes back, the notice that the encryption certificate must be migrated.
    void updateCertificateMigrationNotice();
    // The conversation so far as the server's history entries, messages without text left out.
    QStringList assistantHistory() const;
    void setAssistantResponse(const QString &text);
    void setAssistantError(const QString &text);
    void setAssistantRequestInProgress(bool inProgress);
    void appendAssistantMessage(const QString &role, const QString &text);
    // Ends the running question with an error text; polling stops.
    void endAssistantRequestWithError(const QString &error);
    // The task waited for has finished: its answer joins the conversation, or its failure is told.
    void finishAssistantTask(const QJsonObject &task, qint64 id);

    AccountStatePtr _account;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsListModel;
    QTimer _expiredActivitiesTimer;
    QTimer _notificationCheckTimer;
    // When activities and notifications were last polled, per account state; -1 for never.
    QHash<AccountState *, qint64> _lastCheckMs;
    // When the last desktop notice was shown; -1 for never.
    qint64 _guiLogStartMs = -1;
    QSet<qint64> _notifiedNotifications;
    int _notificationRequestsRunning = 0;
    bool _notificationFetchRunning = false;
    QVariantList _trayFolderInfos;
    int _lastQuotaPercent = 0;
    Activity _quotaWarningActivity;
    Clock _clock;
    Clock _wallClock;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
    // The notice that the server refused the stored password was shown since the last connection.
    bool _credentialsRefusalTold = false;

    QPointer<OcsAssistantConnector> _assistantConnector;
    QString _assistantTaskType;
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
    bool _assistantRequestInProgress = false;
    QTimer _assistantPollTimer;
    int _assistantPollCount = 0;
    qint64 _assistantTaskId = -1;
};

// The tray's list of accounts, one User per account state, and which of them is current.
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(TDC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasSyncErrors READ hasSyncErrors NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int syncErrorUserCount READ syncErrorUserCount NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int firstSyncErrorUserId READ firstSyncErrorUserId NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(TDC::User *firstSyncErrorUser READ firstSyncErrorUser NOTIFY syncErrorUsersChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
    };

    static UserModel *instance();
    static UserModel *create(QQmlEngine *, QJSEngine *);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The User of the current row; null when the current user id is out of range.
    User *currentUser() const;
    int currentUserId() const { return _currentUserId; }
    bool hasSyncErrors() const { return !_syncErrorUsers.isEmpty(); }
    int syncErrorUserCount() const { return int(_syncErrorUsers.size()); }
    int firstSyncErrorUserId() const { return _syncErrorUsers.value(0, -1); }
    User *firstSyncErrorUser() const;

    // The User of a row; null outside the rows.
    User *userAt(int row) const { return _users.value(row, nullptr); }
    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    // The user-status connector of the account at row id; null outside the rows.
    QSharedPointer<UserStatusConnector> userStatusConnector(int id) const;

    ActivityListModel *currentActivityModel() const;
    User *userForAccount(AccountState *account) const;
    int userIndexForAccount(AccountState *account) const;
    // Appends a User for the account, unless its account is listed already.
    void addUser(const AccountStatePtr &account, bool isCurrent = false);
    void buildUserList();

public slots:
    void fetchCurrentActivityModel();
    // The current account's sync folder at localPath, or its first.
    void openCurrentAccountLocalFolder(const QString &localPath = QString());
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountFeaturedApp();
    // Opens an address of the current account's activity list: a local file inside one of the
    // account's sync folders with the desktop's file handler (a program or a desktop entry
    // only shows its folder), anything else in the browser.
    void openActivityUrl(const QUrl &url);
    void refreshSyncErrorUsers();
    // A negative id means no current user; an id past the last row is ignored.
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    // Asks the user and removes the account of row id.
    void removeAccount(int id);

signals:
    void addAccount();
    void currentUserChanged();
    void syncErrorUsersChanged();

private:
    // Not constructible from outside, so that QML takes the one instance through create()
    // rather than making an empty model of its own.
    UserModel();
    void populate();
    void slotAccountRemoved(TDC::AccountState *account);
    void emitRowChanged(User *user, const QList<int> &roles);
    bool confirmRemoval(const QString &name) const;

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
    QList<int> _syncErrorUsers;
};

// The navigation apps of the current account's server, for the tray window's apps menu.
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };

    static UserAppsModel *instance();
    static UserAppsModel *create(QQmlEngine *, QJSEngine *);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists the current account's apps again; the chat app only while its assistant is on.
    void buildAppList();

public slots:
    void openAppUrl(const QUrl &url);

private:
    // What a row shows, copied from the account's app: the account replaces its apps whenever it
    // fetches them and frees them with itself, which may come before the list is built again.
    struct App
    {
        QString name;
        QUrl url;
        QUrl iconUrl;
    };

    UserAppsModel() = default;

    QList<App> _apps;
};

} // namespace TDC
