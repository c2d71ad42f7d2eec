#pragma once

#include "accountstate.h"
#include "userstatus.h"
#include "userstatusconnector.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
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
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(TDC::ActivityListModel *activityModel READ activityModel CONSTANT)
    Q_PROPERTY(TDC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ unifiedSearchResultsListModel CONSTANT)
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
    QString avatarUrl() const;
    QUrl syncStatusIcon() const { return _syncStatusIcon; }
    bool syncStatusOk() const { return _syncStatusOk; }
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    bool canLogout() const;

public slots:
    // Recomputes the account's sync status icon from its folders.
    void updateSyncStatus();
    void forceSyncNow() const;

signals:
    void nameChanged();
    void hasLocalFolderChanged();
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

private:
    UserStatus currentStatus() const;

    AccountStatePtr _account;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsListModel;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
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
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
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

} // namespace TDC
