#pragma once

#include "activity.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class QDialog;

namespace TDC {

class AccountState;
class Folder;

// The activity stream of one account in the tray window: the server's activities, fetched
// page by page while the tray is open, the notifications and sync rows the tray hands in, and
// the two placeholder rows (fetching, more activities). Rows stay in arrival order; the views
// sort them through SortedActivityListModel.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // An int for QML, which knows no unsigned property type.
    Q_PROPERTY(int maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(TDC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(TDC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        TolviNotificationConversationTokenRole,
        TolviNotificationMessageIdRole,
        TolviNotificationMessageSentRole,
        TolviNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum class ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    static constexpr quint32 maxActionButtons() { return 3; }
    AccountState *accountState() const { return _accountState; }
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const { return _conflictActivities; }
    // The rows, in model order.
    const ActivityList &finalList() const { return _finalList; }
    const ActivityList &errorActivities() const { return _errorActivities; }
    bool isCurrentlyFetching() const { return _currentlyFetching; }
    bool isDoneFetching() const { return _doneFetching; }
    qint64 currentItem() const { return _currentItem; }

    // The local file a row names, checked: a path with "." or ".." segments, or one that does
    // not lie inside folderPath once symbolic links are resolved, gives empty text.
    // The URL that opens a local file: every character of the path stays part of the path.
    Q_INVOKABLE static QString localFileUrl(const QString &path);

    // How long the connection must have been lost before network errors are shown (3 minutes).
    void setNetworkErrorDelay(qint64 milliseconds) { _networkErrorDelayMs = milliseconds; }

    // The rows' ages ("now", "5min") are told anew to the views at this interval (30 s), so that
    // an open list does not keep the age a row had when it was drawn; tests put in their own.
    void setAgeRefreshInterval(std::chrono::milliseconds interval) { _ageRefreshTimer.setInterval(interval); }
    // Milliseconds since the epoch that the rows' ages are measured against; tests put in their own.
    using Clock = std::function<qint64()>;
    void setWallClock(Clock clock) { _wallClock = std::move(clock); }
    // How long rows of completed sync items are gathered before they go into the list in one
    // insertion (100 ms), and how far apart two insertions are at least while items keep coming
    // (5 s): each insertion makes the views build the rows they show anew.
    void setSyncRowIntervals(int gatherMilliseconds, int apartMilliseconds)
    {
        _syncRowGatherMs = gatherMilliseconds;
        _syncRowApartMs = apartMilliseconds;
    }
    // A row made from a completed sync item, added with the others of the same moment: a big
    // sync completes thousands of items a second, and the views rebuild on every insertion.
    // Of the rows of files synced without a problem the newest 100 stay.
    void queueSyncFileItem(const TDC::Activity &activity);
    // The same for a row of a file synced without a problem, made only if it is among the
    // newest when the rows go into the list: of a big sync most rows are never shown. A maker
    // that returns nothing adds no row.
    using RowMaker = std::function<std::optional<TDC::Activity>()>;
    void queueSyncFileItem(RowMaker makeSyncedRow);

    static QString checkedLocalPath(const QString &relativePath, const QString &localFile, const QString &folderPath);

public slots:
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    // The row actions: the row's default action (open its file or link, or the dialog that
    // resolves its sync problem), one of its actions, and dismissing a notification.
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void triggerCaseClashAction(const TDC::Activity &activity);

    void addNotificationToActivityList(const TDC::Activity &activity);
    void addErrorToActivityList(const TDC::Activity &activity, TDC::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const TDC::Activity &activity);
    // Adds the queued sync rows now, behind the rows already listed.
    void slotFlushSyncFileItems();
    void removeActivityFromActivityList(const TDC::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeOutdatedNotifications(const TDC::ActivityList &receivedNotifications);

    void setAccountState(TDC::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setCurrentItem(qint64 currentItem);

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb,
                                 int activityIndex);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected slots:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value);
    void setHideOldActivities(bool value);
    void setDisplayActions(bool value);
    virtual void startFetchJob();

protected:
    bool displayActions() const { return _displayActions; }
    bool currentlyFetching() const { return _currentlyFetching; }

private slots:
    void addEntriesToActivityList(const TDC::ActivityList &activityList);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void refreshAges();

private:
    void insertEntries(const ActivityList &activityList);
    // The list keeps the newest 100 rows of files synced without a problem.
    void dropOldSyncedFileRows();
    struct QueuedRow
    {
        RowMaker make;
        bool synced; // a row of a file synced without a problem
    };
    void queueRow(QueuedRow row);
    bool canFetchActivities() const;
    // Tells that the conflict rows changed, and whether any is left.
    void conflictsChanged();
    QString accountDisplayName() const;
    // One of the list's own rows (fetching, more activities), made now for the account.
    Activity placeholderRow(Activity::Type type, qint64 id, const QString &objectType, const QString &subject) const;
    // The local file of a server path in the account's folder that holds it most closely;
    // holder, when given, is set to that folder. Needs the folder manager.
    QString localFileFor(const QString &serverPath, Folder **holder = nullptr) const;
    QString localPath(const Activity &activity) const;
    QString displayPath(const Activity &activity) const;
    QString displayLocation(const Activity &activity) const;
    QString icon(const Activity &activity) const;
    static QVariant thumbnail(const Activity &activity);
    static QVariantList actionButtonEntries(const Activity &activity);
    static QVariantList contextMenuEntries(const Activity &activity);
    QVariant roleValue(const Activity &activity, int row, int role, const AccountState *rowAccount) const;
    // The dialogs of the default action, one of each kind at a time; an accepted dialog
    // schedules the row's folder.
    void openConflictDialog(const Activity &activity);
    void openInvalidFilenameDialog(const Activity &activity);
    static void showDialog(QDialog *dialog, Folder *folder);

    Activity _dummyFetchingActivity;
    ActivityList _serverActivities;
    ActivityList _errorActivities;
    ActivityList _conflictActivities;
    ActivityList _finalList;
    QList<QueuedRow> _queuedSyncRows;
    QTimer _syncRowTimer;
    int _syncRowGatherMs = 100;
    int _syncRowApartMs = 5000;
    QElapsedTimer _sinceSyncRowFlush;
    QSet<qint64> _presentedActivities;
    QSet<qint64> _presentedNotifications;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesEntry = false;
    QPointer<QDialog> _conflictDialog;
    QPointer<QDialog> _invalidFilenameDialog;
    QPointer<QDialog> _caseClashDialog;
    AccountState *_accountState = nullptr;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountWasConnected = false;
    QElapsedTimer _disconnectedTimer;
    qint64 _networkErrorDelayMs = 3 * 60 * 1000;
    QTimer _ageRefreshTimer;
    Clock _wallClock;
};

} // namespace TDC
