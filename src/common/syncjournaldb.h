#pragma once

#include "ownsql.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "syncjournalfilerecord.h"
#include "vorelexport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>

#include <functional>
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
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RecordCallback &rowCallback);
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                             const SyncJournalFileLockInfo &lockInfo);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                  const QByteArray &contentChecksumType);
    void clearFileTable();
    void clearEtagStorageFilter();
    bool hasFileIds(const QList<qint64> &fileIds);
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);
    QByteArray getChecksumType(int checksumTypeId);

    // Re-discovery marks: directory etags set to "_invalid_" make the next sync list
    // those directories on the server again.
    void forceRemoteDiscoveryNextSync();
    void schedulePathForRemoteDiscovery(const QString &fileName);
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void avoidRenamesOnNextSync(const QString &path);
    void avoidRenamesOnNextSync(const QByteArray &path);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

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
    friend struct PinStateInterface;

    // Bound to this journal, which must outlive every copy.
    PinStateInterface internalPinStates();
    // Deletes the pin states of paths that have no file record; the root's stays.
    void deleteStaleFlagsEntries();

private:
    // Everything below runs with _mutex held.
    bool checkConnect();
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
    bool execStatement(const QByteArray &sql, const QString &failureContext);
    // Runs the cached statement of key with values bound to ?1, ?2, ...; a
    // failure is logged as a database error.
    bool execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);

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
    QRecursiveMutex _mutex;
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
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace TDC
