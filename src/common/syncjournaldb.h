#pragma once

#include "conflictrecord.h"
#include "ownsql.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include "vorelexport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <mutex>
#include <vector>
#include <utility>

namespace TDC {

// The journal of one synced folder: an SQLite file in the folder that records the
// synced state of every path and the bookkeeping of the sync. It connects lazily on
// the first operation that needs the database. Every public operation holds one
// recursive mutex for its whole run, so the journal may be called from any thread.
class VOREL_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    using RecordCallback = std::function<void(const SyncJournalFileRecord &)>;

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    // Resume information of an interrupted download; the path is its key.
    struct DownloadInfo
    {
        // The temporary file receiving the download, relative to the folder.
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        // Read from a row, or to be written as one; an invalid info deletes it.
        bool _valid = false;
        // The temporary file's inode once it was made; 0 when unknown (a record of an older
        // version), and such a file is never continued.
        quint64 _inode = 0;

        bool operator==(const DownloadInfo &) const = default;
    };

    // Resume information of an upload; the path is its key.
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferId = 0;
        // Size and modification time of the file the upload was started for.
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;

        bool operator==(const UploadInfo &) const = default;
    };

    // An upload whose completion the server confirms through a poll URL.
    struct PollInfo
    {
        QString _file;
        // Empty when no poll is pending.
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    enum SelectiveSyncListType {
        // Remote folders that are not synced; only "/" means nothing is synced.
        BlackList = 1,
        // Large new folders the user chose to sync.
        WhiteList = 2,
        // Large new folders waiting for the user's decision (black-listed meanwhile).
        UndecidedList = 3,
        // Encrypted folders black-listed until encryption is set up.
        E2EeFoldersToUnblacklist = 4,
    };

    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // The journal's bare file name for an account's folder: ".sync_", 12 hex digits, ".db".
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                              const QString &user);
    // Moves an old ".vorel_journal.db" of the folder to the new name, unless a journal
    // already exists under it.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    // The 64-bit hash of a path that keys the file records.
    static qint64 getPHash(const QByteArray &path);

    bool open();
    bool isOpen();
    bool exists();
    QString databaseFilePath() const;
    void close();

    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);

    // File records. Reads return false on a database error and true with an invalid
    // record when nothing matches.
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec);
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback);
    // Callbacks of the listings run with the journal locked; they may call other
    // operations of the journal but must not start the same listing again.
    bool getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback);
    bool listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback);
    // The records listFilesInPath gives for path, in its order, read together with
    // the change serial they belong to; ok is false on a database error.
    struct FolderRecords
    {
        bool ok = false;
        quint64 changeSerial = 0;
        std::vector<SyncJournalFileRecord> records;
    };
    FolderRecords folderRecords(const QByteArray &path);
    // Grows whenever the journal's contents may have changed (see
    // SqlDatabase::changeSerial); unlike everything else here it takes no lock, so
    // any thread may compare it with the serial of records it read earlier.
    quint64 changeSerial() const { return _db.changeSerial(); }
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RecordCallback &rowCallback);
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                             qint64 localChangeTime, const SyncJournalFileLockInfo &lockInfo);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                  const QByteArray &contentChecksumType);
    void clearFileTable();
    void clearEtagStorageFilter();
    bool hasFileIds(const QList<qint64> &fileIds);
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);
    QByteArray getChecksumType(int checksumTypeId);

    // Re-discovery marks: directory etags set to invalidEtag make the next sync list
    // those directories on the server again.
    void forceRemoteDiscoveryNextSync();
    void schedulePathForRemoteDiscovery(const QString &fileName);
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    // A folder that moved in this run takes along the paths scheduled below it: they are
    // scheduled at its new place as well.
    void schedulePathsMovedWith(const QString &from, const QString &to);
    void avoidRenamesOnNextSync(const QString &path);
    void avoidRenamesOnNextSync(const QByteArray &path);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

    // Transfers that outlive a sync run. Paths are relative to the folder.
    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &info);
    // Deletes the download infos of paths not in keep and returns those deleted,
    // whose temporary files the caller removes.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &info);
    // Deletes the upload infos of paths not in keep and returns their transfer ids.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    QList<PollInfo> getPollInfos();
    // An empty URL deletes the poll of the file.
    void setPollInfo(const PollInfo &info);

    // The error blacklist.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    int errorBlackListEntryCount();
    // The number of entries deleted, -1 on failure.
    int wipeErrorBlacklist();
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);

    // Conflict copies.
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    // The path of the file a conflict copy was made from: the file its base id names where that agrees (a file,
    // same base path or ETag, or the base path is gone), else by the copy's name; empty when neither tells.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    // Case-clash copies; one record per base path.
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Selective-sync lists: folder paths, each read back with a trailing "/".
    // ok is set on every path; false means the list is not complete.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // Replaces the list and commits it.
    void setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    // Whether path or one of its ancestors is in list, which is sorted and whose
    // entries end in "/".
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    // Named values kept per folder ("last_sync", "placeholders_corrected").
    void keyValueStoreSet(const QString &key, QVariant value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    // The server's data fingerprint as seen in the last sync.
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);

    // Lock tokens of encrypted folders locked by this client.
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<std::pair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    // Folders whose lock a job of this process holds right now: their tokens are not left over
    // from an interrupted run, and a run that starts meanwhile leaves those locks alone.
    void setE2EeLockHeld(const QByteArray &folderId, bool held);
    bool isE2EeLockHeld(const QByteArray &folderId);

    // The pin states stored for paths of the folder, resolved by inheritance.
    // Reads give an empty Optional on a database error; writes return false.
    struct VOREL_EXPORT PinStateInterface
    {
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        // The state stored for exactly this path; Inherited when there is none.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The state of the nearest of the path, its ancestors and the root that
        // has one other than Inherited; AlwaysLocal when none has.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // The effective state of the path when every state stored below it agrees
        // with it; Inherited when the subtree is mixed.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        // Stores the state for the path, Inherited too.
        bool setForPath(const QByteArray &path, PinState state);
        // Deletes the states of the path and of every path below it; the empty
        // path deletes every state.
        bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<std::pair<QByteArray, PinState>>> rawList();

        SyncJournalDb *_db;
    };

    // Bound to this journal, which must outlive every copy.
    PinStateInterface internalPinStates();
    // Deletes the pin states of paths that have no file record; the root's stays.
    void deleteStaleFlagsEntries();

public slots:
    void setCaseConflictRecord(const TDC::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    // Everything below runs with _mutex held.
    bool checkConnect();
    // The locking mode of the next connection, "NORMAL" or "EXCLUSIVE".
    QByteArray connectionLockingMode() const;
    bool setUpConnection();
    bool fallBackToRollbackJournal();
    bool runSetupPragmas();
    bool createTables();
    bool updateVersionRow(bool *forceRemoteDiscovery);
    bool prepareSetupStatements();
    int getFileRecordCount();
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    void closeConnection();
    bool sqlFail(const QString &log, const SqlQuery &query);
    // Runs a one-shot statement with values bound to ?1, ?2, ...; a failure
    // goes to sqlFail with failureContext.
    bool execStatement(const QByteArray &sql, const QString &failureContext, const QVariantList &values = {});
    // Locks, connects and runs the cached statement of key with values bound
    // to ?1, ?2, ...; it is prepared from sql unless the connection set-up
    // prepared it (sql empty). Failures are logged as database errors.
    bool execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);
    // Likewise runs a cached query and hands its first row, if there is one,
    // to row; false when the query cannot be run.
    bool readCachedRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
                       const std::function<void(const SqlQuery &)> &row);
    // The cached statement of key; prepared from sql unless sql is empty.
    const PreparedSqlQuery cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql);
    // Locks, connects and runs a one-shot query whose first row holds a count;
    // a failure goes to sqlFail with failureContext and gives 0.
    int countRows(const QByteArray &sql, const QString &failureContext);
    // The case-clash record of the cached query of key bound to value.
    ConflictRecord caseConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &value);
    // Reads, changes and writes back one selective-sync list, locking only in
    // the operations it calls; nothing is written when the list cannot be read.
    QStringList updateSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add);

    void forceRemoteDiscoveryNextSyncLocked();
    bool ensureCorrectEncryptionStatus();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &column);
    bool removeColumn(const QString &column);
    bool addMetadataColumn(const QList<QByteArray> &columns, const QByteArray &name, const QByteArray &type,
                           bool withIndex = false, const QByteArray &defaultClause = {});
    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();

    bool listRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                     const std::function<void(SqlQuery &)> &bind, const RecordCallback &rowCallback);
    int mapChecksumType(const QByteArray &checksumType);
    // The state of the first row of a cached pin-state query bound to path;
    // whenNone when there is no row.
    Optional<PinState> queryPinState(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &path,
                                     PinState whenNone);

    SqlDatabase _db;
    QString _dbFile;
    // A standard lock rather than Qt's, so that ThreadSanitizer sees the journal's hand-overs.
    std::recursive_mutex _mutex;
    // Checksum type names to their ids; survives reconnections.
    QMap<QByteArray, int> _checksumTypeIdCache;
    // 1 while a transaction started by the journal runs.
    int _transaction = 0;
    // Set up when the file-record table had no rows: record reads then answer
    // "not found" without a query until the first write.
    bool _metadataTableIsEmpty = false;
    // Paths followed by "/" whose directories, and their ancestors, keep an
    // invalid etag when written during this sync run.
    QList<QByteArray> _etagStorageFilter;
    QSet<QByteArray> _e2eLocksHeld;
    QByteArray _journalMode;
    // The locking mode of the open connection.
    QByteArray _lockingMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace TDC
