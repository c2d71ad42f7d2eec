#pragma once

#include "ownsql.h"
#include "vorelexport.h"

#include <array>

namespace TDC {

// A handle to a statement of the cache. Destroying it resets the statement and
// clears its bindings, so that the next user finds it idle and unbound.
class VOREL_EXPORT PreparedSqlQuery
{
public:
    ~PreparedSqlQuery();
    PreparedSqlQuery(const PreparedSqlQuery &) = default;
    PreparedSqlQuery &operator=(const PreparedSqlQuery &) = default;

    explicit operator bool() const { return _ok; }
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

// The statements of one journal's frequent operations, prepared once per
// connection. The key numbers are fixed; key 50 is not used.
class VOREL_EXPORT PreparedSqlQueryManager
{
public:
    enum Key {
        GetFileRecordQuery = 0,
        GetFileRecordQueryByMangledName = 1,
        GetFileRecordQueryByInode = 2,
        GetFileRecordQueryByFileId = 3,
        GetFilesBelowPathQuery = 4,
        GetAllFilesQuery = 5,
        ListFilesInPathQuery = 6,
        SetFileRecordQuery = 7,
        SetFileRecordChecksumQuery = 8,
        SetFileRecordLocalMetadataQuery = 9,
        GetDownloadInfoQuery = 10,
        SetDownloadInfoQuery = 11,
        DeleteDownloadInfoQuery = 12,
        GetUploadInfoQuery = 13,
        SetUploadInfoQuery = 14,
        DeleteUploadInfoQuery = 15,
        DeleteFileRecordPhash = 16,
        DeleteFileRecordRecursively = 17,
        GetErrorBlacklistQuery = 18,
        SetErrorBlacklistQuery = 19,
        GetSelectiveSyncListQuery = 20,
        GetChecksumTypeIdQuery = 21,
        GetChecksumTypeQuery = 22,
        InsertChecksumTypeQuery = 23,
        GetDataFingerprintQuery = 24,
        SetDataFingerprintQuery1 = 25,
        SetDataFingerprintQuery2 = 26,
        SetKeyValueStoreQuery = 27,
        GetKeyValueStoreQuery = 28,
        DeleteKeyValueStoreQuery = 29,
        GetConflictRecordQuery = 30,
        SetConflictRecordQuery = 31,
        GetCaseClashConflictRecordQuery = 32,
        GetCaseClashConflictRecordByPathQuery = 33,
        SetCaseClashConflictRecordQuery = 34,
        DeleteCaseClashConflictRecordQuery = 35,
        GetAllCaseClashConflictPathQuery = 36,
        DeleteConflictRecordQuery = 37,
        GetRawPinStateQuery = 38,
        GetEffectivePinStateQuery = 39,
        GetSubPinsQuery = 40,
        CountDehydratedFilesQuery = 41,
        SetPinStateQuery = 42,
        WipePinStateQuery = 43,
        SetE2EeLockedFolderQuery = 44,
        GetE2EeLockedFolderQuery = 45,
        GetE2EeLockedFoldersQuery = 46,
        DeleteE2EeLockedFolderQuery = 47,
        ListAllTopLevelE2eeFoldersStatusLessThanQuery = 48,
        FolderUpdateInvalidEncryptionStatus = 49,
        HasFileIdQuery = 51,

        PreparedQueryCount = 52
    };

    PreparedSqlQueryManager() = default;
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

    // The statement of key, prepared from sql on db unless it is prepared already.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    // The statement of key, which must have been prepared before.
    const PreparedSqlQuery get(Key key);

private:
    std::array<SqlQuery, PreparedQueryCount> _queries;
};

} // namespace TDC
