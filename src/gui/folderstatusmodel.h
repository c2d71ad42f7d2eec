#pragma once

#include "accountstate.h"
#include "syncresult.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

#include <chrono>

class QNetworkReply;

namespace TDC {

class Folder;
class LsColJob;
class ProgressInfo;

// The folder list of one account's settings page: a row per sync folder of the account, an
// add-folder row after them, and below each folder its server sub-folders, listed lazily one
// level at a time, each with a tri-state check box that stands for the folder's selective-sync
// choice. Applying writes the choice into the folders' journals.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum {
        SubFolderFileIdRole = Qt::UserRole + 1,

        AliasRole = Qt::UserRole + 100,
        HeaderTextRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        SyncPausedRole,
        StatusIconRole,
        AccountConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        AddFolderRole,
        SyncModeTextRole,
        GrantAccessRole,
    };

    enum RowKind {
        SyncFolderRow = 0,
        SubFolderRow = 1,
        AddFolderRow = 2,
        LabelRow = 3,
    };

    // One sync folder or one of its server sub-folders. Records sit by value in nested lists:
    // nothing outside may keep a pointer to one across a change of its list.
    struct SubFolderInfo
    {
        struct Progress
        {
            bool isEmpty() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0; }

            QString _itemText;
            QString _overallText;
            int _warningCount = 0;
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        QString _name; // alias of a sync folder, last segment (plain) of a sub-folder
        QString _path; // relative to the folder's remote root, ending in "/"; "/" for a sync folder
        QString _mangledPath; // an encrypted sub-folder's path as the server knows it
        QList<int> _pathIdx; // row numbers from the top-level row down to this record
        QList<SubFolderInfo> _subs;
        qint64 _size = 0; // -1: the listing gave none
        bool _external = false;
        bool _encrypted = false;
        bool _listed = false;
        QPointer<LsColJob> _fetchingJob;
        bool _showsErrorRow = false;
        QString _lastError;
        bool _showsFetchingRow = false;
        bool _undecided = false;
        QByteArray _fileId;
        Qt::CheckState _checkState = Qt::Checked;
        bool _cannotDecrypt = false;
        Progress _progress;
        // A sync folder's run status as last seen: a run that changed the folder structure
        // relists the tree when it ends, not again at every later look at the same result.
        SyncResult::Status _lastRunStatus = SyncResult::Undefined;

        bool hasLabel() const { return _showsErrorRow || _showsFetchingRow; }
        // Forgets the children (or the label row) and drops a running listing.
        void resetChildren(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    void loadFolders(AccountState *accountState);
    bool isDirty() const { return _dirty; }
    RowKind rowKind(const QModelIndex &index) const;
    SubFolderInfo *recordForIndex(const QModelIndex &index) const;
    // The index of a sub-folder of folder given as a "/"-separated relative path.
    QModelIndex indexForPath(Folder *folder, const QString &path) const;
    bool hasEncryptedAncestor(const QModelIndex &index) const;
    // Lists the children of the index's record again from scratch.
    void refetch(const QModelIndex &index);
    // The black list that the check states below record stand for.
    QStringList buildBlackList(const SubFolderInfo &record, const QStringList &oldBlackList) const;

    // When a listing still running counts as slow, and when it is looked at after its start.
    void setFetchProgressTiming(std::chrono::milliseconds checkAfter, std::chrono::milliseconds slowAfter);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

public slots:
    void resetFolders();
    void slotApplySelectiveSync();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const TDC::ProgressInfo &progress);
    void slotFolderSyncStateChange(TDC::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotUpdateFolderState(TDC::Folder *folder);
    void e2eInitializationFinished(bool isNewMnemonicGenerated = false);
    void slotNewBigFolder();

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotShowFetchProgress();

private:
    int topLevelRow(const Folder *folder) const;
    QModelIndex topLevelIndex(const Folder *folder) const;
    QModelIndex childIndexNamed(const QModelIndex &parent, const QString &name) const;
    QVariant subFolderData(const QModelIndex &index, int role) const;
    QVariant syncFolderData(const SubFolderInfo &record, int role) const;
    QVariant addFolderData(int role) const;
    QString folderTooltip(const SubFolderInfo &record) const;
    QIcon statusIcon(const Folder *folder) const;
    void propagateCheckState(const QModelIndex &index, Qt::CheckState state);
    void gatherProperty(const QString &href, const QMap<QString, QString> &properties, const QString &key,
                        const char *jobProperty);
    SubFolderInfo makeChild(const SubFolderInfo &parent, const QString &entry, int row, const QStringList &blackList,
                            const LsColJob &job) const;
    static bool emptyUndecidedIfUnlisted(const SubFolderInfo &record);
    bool applySelectiveSync(const SubFolderInfo &record);
    bool syncPendingBigFolders(const SubFolderInfo &record);
    void setFolderProgress(const ProgressInfo &progress, SubFolderInfo::Progress *out);
    void announce(int row, const QList<int> &roles);
    bool accountConnected() const;

    QList<SubFolderInfo> _folders;
    // Guarded: the views may still ask the model after the account state is gone.
    QPointer<AccountState> _accountState;
    bool _dirty = false;
    bool _showingEta = false;
    // When each running listing started, by the row listed, oldest first.
    struct FetchStart
    {
        QPersistentModelIndex index;
        QElapsedTimer started;
    };
    QList<FetchStart> _fetchStarts;
    QFileIconProvider _iconProvider;
    std::chrono::milliseconds _fetchCheckAfter {1000};
    std::chrono::milliseconds _fetchSlowAfter {800};
};

} // namespace TDC
