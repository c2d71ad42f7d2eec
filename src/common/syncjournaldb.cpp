/*
 * Keeps the sync state of one local folder in a SQLite file: file records, transfer bookkeeping,
 * blacklist, conflicts, pin states and a few small stores. A typical method locks _mutex, calls
 * checkConnect, which opens and upgrades the journal on demand, and then runs a cached or one-off
 * statement. Records are found by a 64-bit hash of their path, subtrees by a byte range on the
 * path. sqlFail commits and closes the connection, so the next call starts with a new one. Writes
 * join the running transaction, if there is one, and last once it is committed.
 */
#include "syncjournaldb.h"

#include "checksums.h"
#include "filesystembase.h"
#include "logcategories.h"
#include "utility.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TDC {

namespace {

// ---------------------------------------------------------------------------
// The path hash: Bob Jenkins' 64-bit lookup8 hash(key, length, level).

constexpr void mix64(quint64 &a, quint64 &b, quint64 &c)
{
    // The statements run in this order on unsigned values that wrap at 64 bits, each line using
    // what the lines before left in a, b and c. The result is stored as phash in the journal, so
    // another shift, order or type would give other keys, and records written earlier would no
    // longer be found by their path.
    a -= b; a -= c; a ^= (c >> 43);
    b -= c; b -= a; b ^= (a << 9);
    c -= a; c -= b; c ^= (b >> 8);
    a -= b; a -= c; a ^= (c >> 38);
    b -= c; b -= a; b ^= (a << 23);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 35);
    b -= c; b -= a; b ^= (a << 49);
    c -= a; c -= b; c ^= (b >> 11);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 18);
    c -= a; c -= b; c ^= (b >> 22);
}

// The little-endian value of count bytes (at most 8) starting at k.
quint64 littleEndianBytes(const unsigned char *k, int count)
{
    // Reads byte by byte, so neither the alignment of k nor the byte order of the machine matters.
    // The bytes 01 02 give 1 + 2 * 256 = 513; a count of 0 gives 0 and reads nothing.
    quint64 value = 0;
    for (int i = 0; i < count; ++i) {
        value += quint64(k[i]) << (8 * i);
    }
    return value;
}

// Consumes the input in blocks of 24 bytes, eight for each of a, b and c, then folds in the rest
// together with the length and mixes once more. The final mix also runs for an empty input, which
// gives the root a hash of its own; parent_hash yields it for items at the top level.
quint64 lookup8(const unsigned char *k, quint64 length, quint64 level)
{
    quint64 a = level;
    quint64 b = level;
    quint64 c = 0x9e3779b97f4a7c13ULL; // the golden ratio
    quint64 len = length;

    while (len >= 24) {
        a += littleEndianBytes(k, 8);
        b += littleEndianBytes(k + 8, 8);
        c += littleEndianBytes(k + 16, 8);
        mix64(a, b, c);
        k += 24;
        len -= 24;
    }

    // The last 23 bytes; the lowest byte of c is reserved for the length.
    c += length;
    // rest is 0 to 23. With 20 bytes left, a takes 8, b takes 8 and c the last 4; with 5 left, a
    // takes them and b and c get none. The counts are capped at 8 so that no byte is used twice.
    const int rest = static_cast<int>(len);
    a += littleEndianBytes(k, std::min(rest, 8));
    if (rest > 8) {
        b += littleEndianBytes(k + 8, std::min(rest - 8, 8));
    }
    if (rest > 16) {
        // At most 7 bytes arrive here, so shifting them up by 8 bits loses none of them.
        c += littleEndianBytes(k + 16, rest - 16) << 8;
    }
    mix64(a, b, c);
    return c;
}

qint64 pathHash(const char *data, qsizetype length)
{
    // SQLite integers are signed, so the hash is stored with the same bits as a signed value and
    // can be negative. The level has to stay 0, because keys made with another level would not
    // match the stored ones.
    return static_cast<qint64>(lookup8(reinterpret_cast<const unsigned char *>(data), quint64(length), 0));
}

// parent_hash(path): the path hash of everything before the last "/", or of the
// empty path when there is none.
void parentHashFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    // The text is fetched before the byte count: sqlite3_value_text may convert the value to
    // UTF-8, and sqlite3_value_bytes then gives the length of that text. A NULL path has the
    // length 0, so the loop is skipped and the empty path is hashed.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int length = sqlite3_value_bytes(argv[0]);
    int parentLength = 0;
    // Searches backwards for the last slash. "docs/img/a.png" stops at index 8 and hashes
    // "docs/img", the same bytes getPHash gets for that folder, which is what lets a child row be
    // matched with the phash of its parent. "a.png" keeps the length 0.
    for (int i = length - 1; i >= 0; --i) {
        if (text[i] == '/') {
            parentLength = i;
            break;
        }
    }
    sqlite3_result_int64(context, pathHash(text ? text : "", parentLength));
}

// ---------------------------------------------------------------------------
// Statement texts.

const QByteArray getFileRecordQuery = QByteArrayLiteral(
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable, "
    "localChangeTime FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == "
    "contentchecksumtype.id");

// The record select with the clause of each lookup and listing.
const QByteArray getFileRecordByPathQuery = getFileRecordQuery + " WHERE phash=?1";
// These texts are put together at program start, in the order they stand here, so
// getFileRecordQuery has to stay above them. They share its column list, and so
// fillFileRecordFromGetQuery can read the rows of each.
const QByteArray getFileRecordByMangledNameQuery = getFileRecordQuery + " WHERE e2eMangledName=?1";
const QByteArray getFileRecordByInodeQuery = getFileRecordQuery + " WHERE inode=?1";
const QByteArray getFileRecordsByFileIdQuery = getFileRecordQuery + " WHERE fileid=?1";
// Sorting by the path with a slash added puts a folder directly before its contents. By the bare
// path, "a-b" would come between "a" and "a/c", because '-' sorts before '/'; with the slash the
// order is "a-b", "a", "a/c".
const QByteArray getAllFilesQuery = getFileRecordQuery + " ORDER BY path||'/' ASC";
// '0' is the character after '/', so for ?1 = "a" the range from "a/" to "a0" takes in "a/x" and
// "a/x/y", but not "a" itself, "a-b" or "ab". Unlike a LIKE pattern, a range needs no escaping of
// wildcards in the path. The second range finds a subtree by its mangled names.
const QByteArray getFilesBelowPathQuery = getFileRecordQuery
    + " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < "
      "(?1||'0')) ORDER BY path||'/' ASC";
// Unordered: the few children of one folder are sorted by the caller, which is far cheaper
// than SQLite's sorter copying every column of every row.
const QByteArray listFilesInPathQuery = getFileRecordQuery + " WHERE parent_hash(path) = ?1";
// The status range is half open: ?1 belongs to it, ?2 does not. Type 2 limits the result to
// folders.
const QByteArray listE2eeFoldersQuery = getFileRecordQuery
    + " WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC";

// The tables in the order they are created, with the name used in failure logs.
const QList<QPair<const char *, QByteArray>> tableCreations = {
    {"metadata",
     "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid "
     "INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"},
    {"key_value_store",
     "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
    {"downloadinfo",
     "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount "
     "INTEGER,inode INTEGER,PRIMARY KEY(path));"},
    {"uploadinfo",
     "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
     "INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
    {"blacklist",
     "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
     "INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"},
    {"async_poll",
     "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath "
     "VARCHAR(4096));"},
    {"selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);"},
    {"checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
    {"datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);"},
    {"flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
    {"conflicts",
     "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
     "INTEGER);"},
    {"caseconflicts",
     "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
     "INTEGER,basePath TEXT UNIQUE);"},
    {"version",
     "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"},
    {"e2EeLockedFolders",
     "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
};

// ---------------------------------------------------------------------------
// Environment.

// The value of an environment variable when it is one of the accepted keywords
// (ignoring case), in upper case; empty when unset, empty or not accepted. The
// value ends up in PRAGMA text, so nothing else may pass.
QByteArray pragmaKeywordFromEnvironment(const char *variable, const QList<QByteArray> &accepted)
{
    const QByteArray value = qgetenv(variable).toUpper();
    if (value.isEmpty() || accepted.contains(value)) {
        return value;
    }
    qCWarning(lcDb) << "Ignoring the value" << qgetenv(variable) << "of" << variable << "- accepted values are"
                    << accepted;
    return {};
}

// Below this much free space beside the journal, a journal set to the normal locking
// mode is locked exclusively (see connectionLockingMode): room for the index of a log
// that grows to a few thousand pages before it is checkpointed.
constexpr qint64 lowDiskSpaceForJournal = 16 * 1024 * 1024;

struct SqliteEnvironment
{
    QByteArray journalMode;
    QByteArray lockingMode;
    QByteArray tempStore;
};

// Read once per process, the first time a journal needs it.
const SqliteEnvironment &sqliteEnvironment()
{
    // A function-local static is initialised once, even when several threads get here together.
    // Changes made to the environment after that have no effect on journals opened later in the
    // process.
    static const SqliteEnvironment environment = [] {
        SqliteEnvironment env;
        env.journalMode = pragmaKeywordFromEnvironment("TANDREL_SQLITE_JOURNAL_MODE",
                                                       {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
        env.lockingMode = pragmaKeywordFromEnvironment("TANDREL_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
        if (env.lockingMode.isEmpty()) {
            env.lockingMode = QByteArrayLiteral("EXCLUSIVE");
        }
        env.tempStore = pragmaKeywordFromEnvironment("TANDREL_SQLITE_TEMP_STORE",
                                                     {"DEFAULT", "FILE", "MEMORY", "0", "1", "2"});
        return env;
    }();
    return environment;
}

// Called by the constructor, so the choice is made once per journal object. The test looks for the
// letters FAT anywhere in the name: "FAT32" and "exFAT" both get a rollback journal, while other
// names, an empty one included, get write-ahead logging.
QByteArray defaultJournalMode(const QString &dbPath)
{
    const QString fileSystem = FileSystem::volumeFileSystemName(dbPath);
    qCInfo(lcDb) << "Detected filesystem" << fileSystem << "for" << dbPath;
    if (fileSystem.contains(QLatin1String("FAT"))) {
        qCInfo(lcDb) << "Filesystem contains FAT - using DELETE journal mode";
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("WAL");
}

// ---------------------------------------------------------------------------
// Records.

// a||'/' < b||'/' as SQLite compares text (bytes, unsigned), without building either.
bool slashTerminatedLess(const QByteArray &a, const QByteArray &b)
{
    // Compares the common part first and decides by the next byte when one path is a prefix of the
    // other. For "a" and "a-b" the missing byte counts as '/', which is greater than '-', so "a-b"
    // comes first.
    const qsizetype common = std::min(a.size(), b.size());
    const int order = std::memcmp(a.constData(), b.constData(), static_cast<size_t>(common));
    if (order != 0) {
        return order < 0;
    }
    if (a.size() == b.size()) {
        return false;
    }
    // One is a prefix of the other: the shorter one goes on with its '/'.
    if (a.size() < b.size()) {
        // Equality counts as less here: "a" against "a/b" compares "a/" with "a/b/", and the
        // shorter text comes first. The mirrored test below is strict, so the two cannot both hold
        // for one pair, as std::sort requires.
        return '/' <= static_cast<uchar>(b.at(common));
    }
    return static_cast<uchar>(a.at(common)) < '/';
}

void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
{
    // The numbers are positions in the column list of getFileRecordQuery, so a column added or
    // moved there has to be followed here. Position 12, the certificate fingerprint, is not read.
    rec._path = query.baValue(0);
    rec._inode = query.int64Value(1);
    rec._modtime = static_cast<qint64>(query.int64Value(2));
    rec._type = static_cast<VorelEnums::ItemType>(query.intValue(3));
    rec._etag = query.baValue(4);
    rec._fileId = query.baValue(5);
    rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
    rec._fileSize = static_cast<qint64>(query.int64Value(7));
    rec._ignoredChildrenRemote = query.intValue(8) > 0;
    // SQL joins type name and checksum to "name:checksum". Where the type id matches no row of
    // checksumtype, the name is NULL and so is the whole expression. A record without a checksum
    // type is stored with the id 0 and ends up like that.
    rec._checksumHeader = query.baValue(9);
    rec._e2eMangledName = query.baValue(10);
    rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
    rec._lockstate._locked = query.intValue(13) > 0;
    rec._lockstate._lockOwnerDisplayName = query.stringValue(14);
    rec._lockstate._lockOwnerId = query.stringValue(15);
    rec._lockstate._lockOwnerType = static_cast<qint64>(query.int64Value(16));
    rec._lockstate._lockOwnerEditor = query.stringValue(17);
    rec._lockstate._lockTime = static_cast<qint64>(query.int64Value(18));
    rec._lockstate._lockTimeout = static_cast<qint64>(query.int64Value(19));
    rec._lockstate._lockToken = query.stringValue(20);
    rec._isShared = query.intValue(21) > 0;
    rec._lastShareStateFetchedTimestamp = static_cast<qint64>(query.int64Value(22));
    rec._sharedByMe = query.intValue(23) > 0;
    rec._isLivePhoto = query.intValue(24) > 0;
    rec._livePhotoFile = query.stringValue(25);
    rec._folderQuota.bytesUsed = static_cast<qint64>(query.int64Value(26));
    rec._folderQuota.bytesAvailable = static_cast<qint64>(query.int64Value(27));
    rec._localChangeTime = static_cast<qint64>(query.int64Value(28));
}

// ---------------------------------------------------------------------------
// Running statements of the bookkeeping tables.

// Binds values to ?1, ?2, ... of a prepared statement.
void bindValues(SqlQuery &query, const QVariantList &values)
{
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first. Clearing matters as well: a parameter beyond the end of values is then NULL and
    // not a leftover from the previous run.
    query.reset_and_clear_bindings();
    for (qsizetype i = 0; i < values.size(); ++i) {
        query.bindValue(static_cast<int>(i + 1), values.at(i));
    }
}

// Binds values to ?1, ?2, ... of a prepared statement and runs it.
bool bindAndExec(SqlQuery &query, const QVariantList &values)
{
    bindValues(query, values);
    return query.exec();
}

// Whether a cached statement is prepared; logs the error when it is not.
bool isPrepared(const PreparedSqlQuery &query)
{
    // A handle that tests false still points at its SqlQuery, so the reason can be read from it.
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Runs a cached statement with values bound; failures are logged.
bool execPrepared(const PreparedSqlQuery &query, const QVariantList &values)
{
    if (!isPrepared(query)) {
        return false;
    }
    if (!bindAndExec(*query, values)) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Hands every row of a bound query to row. False, with the error logged, when
// a step fails.
bool readRows(SqlQuery &query, const std::function<void(const SqlQuery &)> &row)
{
    // Rows reach the callback as they are read, so after a failure part of them may already have
    // been handed over. A caller that must not act on part of a result has to drop what it
    // collected, as firstColumnOfRows does.
    forever {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        if (!next.hasData) {
            return true;
        }
        row(query);
    }
}

// Hands the first row of a bound query, if there is one, to row. False, with
// the error logged, when the step fails.
bool readFirstRow(SqlQuery &query, const std::function<void(const SqlQuery &)> &row)
{
    // Finding no row counts as success and leaves the callback uncalled. Callers therefore fill
    // their result with defaults beforehand, and these stay when the row is missing.
    const auto next = query.next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    if (next.hasData) {
        row(query);
    }
    return true;
}

// The first column of every row of a prepared query; empty when a step fails.
QByteArrayList firstColumnOfRows(SqlQuery &query)
{
    QByteArrayList values;
    if (!readRows(query, [&values](const SqlQuery &row) { values.append(row.baValue(0)); })) {
        return {};
    }
    return values;
}

// Deletes the rows of paths one by one with query, which takes the path as its
// only parameter, and stops at the first failure. Returns how many were deleted.
qsizetype deletePaths(SqlQuery &query, const QStringList &paths)
{
    // The index of the failing path is also the number of paths dealt with before it: with three
    // paths and a failure at the second, the result is 1. A path that has no row is not a failure.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!bindAndExec(query, {paths.at(i)})) {
            qCWarning(lcDb) << "database error:" << query.error() << "deleting" << paths.at(i);
            return i;
        }
    }
    return paths.size();
}

} // namespace

// ===========================================================================
// The journal object

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
{
    // Nothing is opened here; checkConnect does that when the journal is first needed. A mode from
    // the environment wins over the one chosen for the file system.
    _journalMode = sqliteEnvironment().journalMode;
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFile);
    }
}

SyncJournalDb::~SyncJournalDb()
{
    // close commits the running transaction, so changes made since the last commit are not rolled
    // back when the object goes away.
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                                  const QString &user)
{
    // The name depends on user, server and remote folder, so another account or remote folder
    // synced into the same place gets a journal of its own, and the same three give the same name
    // again. The first 6 bytes of the digest become 12 hex digits, which makes 21 characters with
    // prefix and suffix.
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalName = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex())
        + QStringLiteral(".db");

    // Check that the folder lets us create the file; a failure shows up again,
    // with its reason, when the journal opens.
    const QString dbFilePath = QDir(localPath).filePath(journalName);
    // An existing journal is left alone. Otherwise a file is created under the real name and
    // removed again, so that an empty file is not left behind to be taken for a journal. The name
    // is returned whatever the outcome.
    if (!FileSystem::fileExists(dbFilePath)) {
        QFile probe(dbFilePath);
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            probe.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << probe.fileName() << probe.errorString();
        }
    }
    return journalName;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    // The name is appended directly, so localPath has to end with a slash. True means that the
    // caller can go on: there was nothing to move, a journal is already at the target, or the move
    // succeeded. False is kept for a stale companion that cannot be removed and for a failed move.
    const QString oldDbName = localPath + QStringLiteral(".vorel_journal.db");
    if (!FileSystem::fileExists(oldDbName)) {
        return true;
    }
    if (FileSystem::fileExists(absoluteJournalPath)) {
        qCInfo(lcDb) << "A journal already exists at" << absoluteJournalPath << "- leaving the old journal"
                     << oldDbName << "untouched";
        return true;
    }

    // Companions without their database belong to no journal; SQLite would
    // apply them to the moved one.
    static const QList<QPair<QString, const char *>> staleCompanions = {
        {QStringLiteral("-wal"), "Database migration: Could not remove db WAL file"},
        {QStringLiteral("-shm"), "Database migration: Could not remove db SHM file"},
        {QStringLiteral("-journal"), "Database migration: Could not remove db journal file"},
    };
    // These are companions of the target name, where no database exists at this point. They have
    // to go before the move. One that cannot be removed stops the migration with the old journal
    // still in its place, so it can be tried again.
    for (const auto &[suffix, message] : staleCompanions) {
        const QString companion = absoluteJournalPath + suffix;
        QString error;
        if (FileSystem::fileExists(companion) && !FileSystem::remove(companion, &error)) {
            qCWarning(lcDb) << message << companion << "due to" << error;
            return false;
        }
    }

    QString error;
    if (!SqlDatabase::moveDatabaseFiles(oldDbName, absoluteJournalPath, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << error;
        return false;
    }
    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << absoluteJournalPath;
    return true;
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    // The hash runs over bytes, and path.size() counts bytes, not characters. The path has to be
    // spelled just as in the stored record: "a" and "a/" give different keys.
    return pathHash(path.constData(), path.size());
}

bool SyncJournalDb::open()
{
    const std::lock_guard locker(_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    // Reports the connection as it is: unlike checkConnect, it neither opens the journal nor looks
    // at the file.
    const std::lock_guard locker(_mutex);
    return _db.isOpen();
}

bool SyncJournalDb::exists()
{
    const std::lock_guard locker(_mutex);
    return !_dbFile.isEmpty() && FileSystem::fileExists(_dbFile);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFile;
}

void SyncJournalDb::close()
{
    const std::lock_guard locker(_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;
    // The commit comes first, because closing the connection rolls back what is still uncommitted.
    commitTransaction();
    closeConnection();
    // The scheduled paths are forgotten here, so records written later get their real etags.
    // closeConnection alone, as sqlFail uses it, keeps them across the reconnect.
    clearEtagStorageFilter();
    // While this flag is true, lookups answer "no record" without connecting. It is reset so that
    // the next lookup opens the journal, where setUpConnection counts the rows again.
    _metadataTableIsEmpty = false;
}

void SyncJournalDb::closeConnection()
{
    _db.close();
    // Closing rolls back whatever was not committed: no transaction of ours
    // survives it, even when its COMMIT failed.
    _transaction = 0;
}

// ---------------------------------------------------------------------------
// Connection set-up

bool SyncJournalDb::checkConnect()
{
    // Called with _mutex held. An open connection is accepted while the file still exists. If the
    // file was removed, the journal is closed and this call fails; the next one opens or creates
    // it anew. close locks _mutex again on the same thread, so the mutex has to be a recursive
    // one.
    if (_db.isOpen()) {
        if (FileSystem::fileExists(_dbFile)) {
            return true;
        }
        qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
        close();
        return false;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    // Decided anew for each connection, because the free disk space can have changed since the
    // last one.
    _lockingMode = connectionLockingMode();
    const auto locking = _lockingMode == "EXCLUSIVE" ? SqlDatabase::Locking::Exclusive : SqlDatabase::Locking::Normal;
    if (!_db.openOrCreateReadWrite(_dbFile, locking)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        // A journal left in WAL mode on a file system that cannot map the
        // shared-memory index cannot even be checked.
        if (_db.extendedErrorId() == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on opening, attempting with DELETE journal mode";
            return fallBackToRollbackJournal() && checkConnect();
        }
        return false;
    }

    if (!FileSystem::fileExists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        return false;
    }
    return setUpConnection();
}

QByteArray SyncJournalDb::connectionLockingMode() const
{
    const QByteArray &configured = sqliteEnvironment().lockingMode;
    if (configured == "EXCLUSIVE") {
        return configured;
    }
    // In the normal mode SQLite maps the index of its log from a file beside the
    // journal, which it grows with holes; on a nearly full disk, touching a page of
    // it that finds no space faults the process. Locked exclusively, it keeps the
    // index in memory.
    const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(_dbFile).absolutePath());
    // A result of -1 is not taken as low space. The limit is 16777216 bytes: with 10000000 bytes
    // free the journal is locked exclusively, with exactly the limit it keeps the configured mode.
    if (freeSpace != -1 && freeSpace < lowDiskSpaceForJournal) {
        qCWarning(lcDb) << "Only" << freeSpace << "bytes free beside" << _dbFile
                        << "- locking the journal exclusively instead of" << configured;
        return QByteArrayLiteral("EXCLUSIVE");
    }
    return configured;
}

bool SyncJournalDb::setUpConnection()
{
    if (!runSetupPragmas()) {
        return false;
    }

    // The function belongs to the connection and has to be registered each time. The index
    // metadata_parent is built on it, so once that index exists, rows cannot be written to
    // metadata without it. SQLite accepts a function in an index only if it is declared
    // deterministic.
    sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            parentHashFunction, nullptr, nullptr);

    startTransaction();

    SqlQuery createQuery(_db);
    const auto &[firstTable, firstCreation] = tableCreations.first();
    if (createQuery.prepare(firstCreation) != SQLITE_OK || !createQuery.exec()) {
        // An index that cannot be mapped may show up only now, with the first table, which is why
        // that table is created apart from the others. The retry is made from a mode other than
        // DELETE; the fallback sets DELETE, so this branch is not taken a second time.
        if (_journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            commitTransaction();
            closeConnection();
            return fallBackToRollbackJournal() && checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(firstTable), createQuery);
    }
    if (!createTables()) {
        return false;
    }

    // Only noted for now: the etags are overwritten further down, after the tables have been
    // upgraded.
    bool forceRemoteDiscovery = false;
    if (!updateVersionRow(&forceRemoteDiscovery)) {
        return false;
    }

    commitInternal(QStringLiteral("checkConnect"));

    // Kept for the return value: when the upgrade fails but the connection is still open, the
    // set-up goes on, and the caller is told false all the same.
    const bool rc = updateDatabaseStructure();
    if (!rc) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // A failed upgrade statement has closed the connection; there is
        // nothing left to set up on it.
        if (!_db.isOpen()) {
            return false;
        }
    }

    if (forceRemoteDiscovery) {
        forceRemoteDiscoveryNextSyncLocked();
    }

    // Has to follow the upgrade: the blacklist lookup names columns such as lastTryTime that the
    // upgrade adds. A new journal needs this order as well, because its blacklist table is created
    // without them.
    if (!prepareSetupStatements()) {
        return false;
    }

    // No new transaction is started, so after the set-up each statement is committed by itself
    // until a transaction is started again.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // With an empty table the lookups can answer without a query. A failed count gives -1, which
    // leaves the flag false, so in doubt the table is asked.
    _metadataTableIsEmpty = (getFileRecordCount() == 0);

    for (const auto &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        FileSystem::setFileHidden(_dbFile + suffix, true);
    }
    return rc;
}

bool SyncJournalDb::fallBackToRollbackJournal()
{
    // The mode stays DELETE for the later connections of this object too. It is set before the
    // switch is tried, so it holds even if that fails.
    _journalMode = QByteArrayLiteral("DELETE");
    // The file may already be in WAL mode, which a plain connection could not
    // even check without the index; it is switched back first.
    if (!SqlDatabase::leaveWalMode(_dbFile)) {
        qCWarning(lcDb) << "Could not switch" << _dbFile << "to the DELETE journal mode";
        return false;
    }
    return true;
}

bool SyncJournalDb::runSetupPragmas()
{
    const auto &env = sqliteEnvironment();
    // Runs one pragma to completion and gives the value it reports.
    const auto pragma = [this](const QByteArray &sql, const char *context, QByteArray *reported) {
        SqlQuery query(_db);
        if (query.prepare(sql) != SQLITE_OK) {
            return sqlFail(QString::fromLatin1(context), query);
        }
        const auto result = query.next();
        if (!result.ok) {
            return sqlFail(QString::fromLatin1(context), query);
        }
        if (reported && result.hasData) {
            *reported = query.baValue(0);
        }
        return true;
    };

    QByteArray value;
    if (!pragma("SELECT sqlite_version();", "SELECT sqlite_version()", &value)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 version" << value;

    if (!pragma("PRAGMA locking_mode=" + _lockingMode + ";", "Set PRAGMA locking_mode", &value)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 locking_mode=" << value;

    if (!pragma("PRAGMA journal_mode=" + _journalMode + ";", "Set PRAGMA journal_mode", &value)) {
        return false;
    }
    // SQLite answers with the mode in force, which stays the old one where it could not switch, so
    // the logged value can differ from _journalMode.
    qCInfo(lcDb) << "sqlite3 journal_mode=" << value;

    if (!env.tempStore.isEmpty()) {
        if (!pragma("PRAGMA temp_store = " + env.tempStore + ";", "Set PRAGMA temp_store", nullptr)) {
            return false;
        }
        qCInfo(lcDb) << "sqlite3 with temp_store =" << env.tempStore;
    }

    // With write-ahead logging, NORMAL keeps the database consistent after a power loss, though
    // the latest commits may be lost. With a rollback journal, NORMAL leaves a small chance of
    // corruption, so FULL is used there.
    const QByteArray synchronousMode =
        _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? QByteArrayLiteral("NORMAL") : QByteArrayLiteral("FULL");
    if (!pragma("PRAGMA synchronous = " + synchronousMode + ";", "Set PRAGMA synchronous", nullptr)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    return pragma("PRAGMA case_sensitive_like = ON;", "Set PRAGMA case_sensitivity", nullptr);
}

bool SyncJournalDb::createTables()
{
    // Starts at 1, because setUpConnection has created the table at 0. The texts lack many later
    // columns, which updateDatabaseStructure adds for new and old journals alike. Tables that
    // exist already are left as they are.
    for (qsizetype i = 1; i < tableCreations.size(); ++i) {
        const auto &[table, creation] = tableCreations.at(i);
        if (!execStatement(creation, QStringLiteral("Create table ") + QLatin1String(table))) {
            return false;
        }
    }
    return true;
}

// Compares the version stored in the journal with that of the running program, brings the row up
// to date and reports whether the folders must be listed anew. The target of the pointer is set to
// true or left alone, so the caller has to initialise it.
bool SyncJournalDb::updateVersionRow(bool *forceRemoteDiscovery)
{
    SqlQuery versionQuery(_db);
    if (versionQuery.prepare("SELECT major, minor, patch FROM version;") != SQLITE_OK) {
        return sqlFail(QStringLiteral("Read version"), versionQuery);
    }
    const auto row = versionQuery.next();
    if (!row.ok) {
        return sqlFail(QStringLiteral("Read version"), versionQuery);
    }

    if (!row.hasData) {
        *forceRemoteDiscovery = true;
        // VALUES without a column list follows the table's definition: major, minor, patch,
        // custom.
        SqlQuery insert(_db);
        insert.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        insert.bindValue(1, TDC_VERSION_MAJOR);
        insert.bindValue(2, TDC_VERSION_MINOR);
        insert.bindValue(3, TDC_VERSION_PATCH);
        insert.bindValue(4, TDC_VERSION_BUILD);
        if (!insert.exec()) {
            return sqlFail(QStringLiteral("Update version"), insert);
        }
        return true;
    }

    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);

    // These two tests look at the stored version alone: 1.8.1 and 2.2.5 force a new listing
    // whatever the running version is, 2.3.0 does not.
    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromMorvel_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }
    if (major == 2 && minor >= 0 && minor <= 2) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }
    if (major == TDC_VERSION_MAJOR && minor == TDC_VERSION_MINOR && patch == TDC_VERSION_PATCH) {
        return true;
    }

    SqlQuery update(_db);
    update.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                   "WHERE major=?5 AND minor=?6 AND patch=?7;");
    update.bindValue(1, TDC_VERSION_MAJOR);
    update.bindValue(2, TDC_VERSION_MINOR);
    update.bindValue(3, TDC_VERSION_PATCH);
    update.bindValue(4, TDC_VERSION_BUILD);
    update.bindValue(5, major);
    update.bindValue(6, minor);
    update.bindValue(7, patch);
    if (!update.exec()) {
        return sqlFail(QStringLiteral("Update version"), update);
    }
    // Runs for journals last used by a version up to 3.16, such as 2.9 or 3.16.4, but not 3.17. A
    // failure is logged and does not keep the journal from opening.
    if ((major < 3 || (major == 3 && minor <= 16)) && !ensureCorrectEncryptionStatus()) {
        qCWarning(lcDb) << "Failed to update the encryption status";
    }
    return true;
}

// These three statements are later fetched by key alone: by setDownloadInfo, setUploadInfo, the
// removal of stale transfer rows and errorBlacklistEntry. If one were left out here, those calls
// would get a handle that tests false.
bool SyncJournalDb::prepareSetupStatements()
{
    const auto prepareCached = [this](PreparedSqlQueryManager::Key key, const QByteArray &sql, const char *context) {
        const auto query = _queryManager.get(key, sql, _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return sqlFail(QString::fromLatin1(context), *query);
        }
        return true;
    };
    QByteArray blacklistLookup = QByteArrayLiteral(
        "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, "
        "errorCategory, requestId FROM blacklist WHERE path=?1");
    // An entry made under one spelling has to be found under another: with this collation
    // "Photo.jpg" finds "photo.jpg". NOCASE folds ASCII letters only. The index blacklist_index is
    // built with the same collation.
    if (Utility::fsCasePreserving()) {
        blacklistLookup += QByteArrayLiteral(" COLLATE NOCASE");
    }
    return prepareCached(PreparedSqlQueryManager::DeleteDownloadInfoQuery,
                         QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"),
                         "prepare _deleteDownloadInfoQuery")
        && prepareCached(PreparedSqlQueryManager::DeleteUploadInfoQuery,
                         QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), "prepare _deleteUploadInfoQuery")
        && prepareCached(PreparedSqlQueryManager::GetErrorBlacklistQuery, blacklistLookup,
                         "prepare _getErrorBlacklistQuery");
}

// -1 tells a failed count from an empty table. setUpConnection calls this with _mutex already
// held, which again relies on the mutex being recursive.
int SyncJournalDb::getFileRecordCount()
{
    const std::lock_guard locker(_mutex);
    SqlQuery query(_db);
    if (query.prepare("SELECT COUNT(*) FROM metadata") != SQLITE_OK || !query.next().hasData) {
        return -1;
    }
    return query.intValue(0);
}

// ---------------------------------------------------------------------------
// Transactions and failures

void SyncJournalDb::startTransaction()
{
    // Transactions do not nest: _transaction is 1 while one runs, and a second start is ignored.
    // If starting fails it stays 0, and the following statements are committed one by one.
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (_db.transaction()) {
        _transaction = 1;
    } else {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
    }
}

void SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
    // After a failed commit _transaction stays 1, since SQLite may still have the transaction
    // open; a later commit tries again.
    if (_db.commit()) {
        _transaction = 0;
    } else {
        qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
    }
}

void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    // If this commit fails, startTransaction finds the old transaction still marked as running and
    // leaves it in place, so its changes wait for the next attempt.
    commitTransaction();
    if (startTrans) {
        startTransaction();
    }
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    const std::lock_guard locker(_mutex);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    const std::lock_guard locker(_mutex);
    // Unless starting one fails, a transaction is running afterwards either way: the old one is
    // committed and followed by a new one, or a first one begins.
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    // Commits first, because closing would roll back the statements that had succeeded before this
    // one. The error is logged before the connection goes. The result is false, so that a caller
    // can fail with "return sqlFail(...)". After this call, statements need a checkConnect before
    // they can run again.
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    ASSERT(false, "a journal statement failed");
    return false;
}

bool SyncJournalDb::execStatement(const QByteArray &sql, const QString &failureContext, const QVariantList &values)
{
    SqlQuery query(_db);
    // Prepared afresh at each call, for statements outside the cache. On failure the connection is
    // closed, so a caller has to stop or connect again before its next statement.
    if (query.prepare(sql) != SQLITE_OK || !bindAndExec(query, values)) {
        return sqlFail(failureContext, query);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Schema upgrades

QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    // Runs only inside the connection set-up: a closed connection means an
    // earlier step failed, and reconnecting here would start the set-up again.
    QList<QByteArray> columns;
    if (!_db.isOpen()) {
        return columns;
    }
    // Field 1 of table_info is the column's name. The table name is pasted into the text, so it
    // has to be a plain literal. An unknown table gives no rows, and callers treat an empty list
    // as a failed upgrade.
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    while (query.next().hasData) {
        columns.append(query.baValue(1));
    }
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// False has two meanings: the column has no default, or the query failed. A statement that cannot
// be prepared closes the connection, and the caller tells that case apart by asking _db.isOpen().
bool SyncJournalDb::hasDefaultValue(const QString &column)
{
    SqlQuery query(_db);
    if (query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';")
                          .arg(column)
                          .toUtf8())
        != SQLITE_OK) {
        return sqlFail(QStringLiteral("check default value for: %1").arg(column), query);
    }
    if (!query.next().hasData) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    // dflt_value is NULL for a column declared without a default.
    return !query.nullValue(0);
}

bool SyncJournalDb::removeColumn(const QString &column)
{
    if (!execStatement(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(column).toUtf8(),
                       QStringLiteral("update metadata structure: drop %1 column").arg(column))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: drop column"));
    return true;
}

bool SyncJournalDb::addMetadataColumn(const QList<QByteArray> &columns, const QByteArray &name,
                                      const QByteArray &type, bool withIndex, const QByteArray &defaultClause)
{
    // columns is a list read earlier, not a live view: after a column has been dropped the list
    // must be read again, or this test would skip adding it. The index is made only together with
    // the column, under the name metadata_ plus the column's name.
    if (columns.contains(name)) {
        return true;
    }
    QByteArray sql = "ALTER TABLE metadata ADD COLUMN " + name + ' ' + type;
    if (!defaultClause.isEmpty()) {
        sql += ' ' + defaultClause;
    }
    sql += ';';
    // For fileid this runs ALTER TABLE metadata ADD COLUMN fileid VARCHAR(128). Existing rows get
    // NULL there, or the default if the clause names one.
    if (!execStatement(sql, QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromUtf8(name)))) {
        return false;
    }
    if (withIndex
        && !execStatement("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");",
                          QStringLiteral("updateMetadataTableStructure: create index %1").arg(QString::fromUtf8(name)))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: add column"));
    return true;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    return updateMetadataTableStructure() && updateErrorBlacklistTableStructure();
}

// Each step is committed on its own, so an interrupted upgrade is continued by
// the next connection. The first failed step ends the upgrade: the failure has
// closed the connection.
bool SyncJournalDb::updateMetadataTableStructure()
{
    auto columns = tableColumns("metadata");
    if (columns.isEmpty()) {
        return false;
    }
    const auto addColumns = [&](const QList<QPair<QByteArray, QByteArray>> &added) {
        // all_of stops at the first column that fails, so no further statement is tried on the
        // closed connection.
        return std::all_of(added.cbegin(), added.cend(),
                           [&](const auto &column) { return addMetadataColumn(columns, column.first, column.second); });
    };
    const auto createIndex = [this](const QByteArray &sql, const char *context, bool commitAfter = true) {
        if (!execStatement(sql, QString::fromLatin1(context))) {
            return false;
        }
        if (commitAfter) {
            commitInternal(QStringLiteral("update database structure: create index"));
        }
        return true;
    };

    // A column that getFileRecordQuery reads and the table's creation lacks has to be added
    // somewhere in this method, or the record statements cannot be prepared. Those statements name
    // their columns, so the order of adding does not matter.
    if (!addMetadataColumn(columns, "fileid", "VARCHAR(128)", /*withIndex=*/true)
        || !addColumns({{"remotePerm", "VARCHAR(128)"}, {"filesize", "BIGINT"}})) {
        return false;
    }

    // The inode index serves the lookup by inode, the path index the byte ranges that select a
    // subtree. metadata_parent indexes the value of parent_hash(path), and listFilesInPathQuery
    // has to use the very same expression for SQLite to make use of it.
    if (!createIndex("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
                     "updateMetadataTableStructure: create index inode")
        || !createIndex("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
                        "updateMetadataTableStructure: create index path")
        || !createIndex("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
                        "updateMetadataTableStructure: create index parent")) {
        return false;
    }

    if (!addColumns({{"ignoredChildrenRemote", "INT"},
                     {"contentChecksum", "TEXT"},
                     {"contentChecksumTypeId", "INTEGER"},
                     {"e2eMangledName", "TEXT"},
                     {"isE2eEncrypted", "INTEGER"},
                     {"e2eCertificateFingerprint", "TEXT"},
                     {"isShared", "INTEGER"},
                     {"lastShareStateFetchedTimestmap", "INTEGER"},
                     {"sharedByMe", "INTEGER"}})) {
        return false;
    }

    // A column that a transfer table of an older version lacks. Without the inode a
    // temporary download file is never continued: its download starts anew.
    const auto addTransferColumn = [this](const QByteArray &table, const QByteArray &column, const QByteArray &type) {
        // An empty list means failure here too, because the set-up has created both tables before.
        const auto existing = tableColumns(table);
        if (existing.isEmpty()) {
            return false;
        }
        if (existing.contains(column)) {
            return true;
        }
        const QString name = QString::fromLatin1(column);
        if (!execStatement("ALTER TABLE " + table + " ADD COLUMN " + column + ' ' + type + ';',
                           QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name))) {
            return false;
        }
        commitInternal(
            QStringLiteral("update database structure: add %1 col for %2").arg(name, QString::fromLatin1(table)));
        return true;
    };
    if (!addTransferColumn("uploadinfo", "contentChecksum", "TEXT") || !addTransferColumn("downloadinfo", "inode", "INTEGER")) {
        return false;
    }

    // conflicts is created with four columns. The two added here are tested one by one, so a
    // journal that has just the first still gets the second.
    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty()) {
        return false;
    }
    if (!conflictsColumns.contains("basePath")
        && !execStatement("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
                          QStringLiteral("updateMetadataTableStructure: add basePath column"))) {
        return false;
    }
    if (!conflictsColumns.contains("downloadedEtag")) {
        if (!execStatement("ALTER TABLE conflicts ADD COLUMN downloadedEtag TEXT;",
                           QStringLiteral("updateMetadataTableStructure: add downloadedEtag column"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add downloadedEtag col for conflicts"));
    }

    // Both indexes name columns added above and cannot be created before them. The first is not
    // committed by itself; the commit after the second covers both.
    if (!createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
                     "updateMetadataTableStructure: create index e2eMangledName", false)
        || !createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
                        "updateMetadataTableStructure: create index metadata_e2e_status")) {
        return false;
    }

    if (!addColumns({{"lock", "INTEGER"},
                     {"lockType", "INTEGER"},
                     {"lockOwnerDisplayName", "TEXT"},
                     {"lockOwnerId", "TEXT"},
                     {"lockOwnerEditor", "TEXT"},
                     {"lockTime", "INTEGER"},
                     {"lockTimeout", "INTEGER"},
                     {"lockToken", "TEXT"}})) {
        return false;
    }

    if (!createIndex("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
                     "caseconflictsTableStructure: create index basePath")) {
        return false;
    }

    if (!addColumns({{"isLivePhoto", "INTEGER"}, {"livePhotoFile", "TEXT"}})) {
        return false;
    }

    // Quota columns added without a default lose their values and come back
    // with -1 as their default.
    bool droppedColumn = false;
    for (const auto *quotaColumn : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        const QString column = QString::fromLatin1(quotaColumn);
        // hasDefaultValue can close the connection while it reports false, hence the tests of
        // isOpen. A missing column and one that has a default are left alone here.
        if (!columns.contains(quotaColumn) || hasDefaultValue(column)) {
            if (!_db.isOpen()) {
                return false;
            }
            continue;
        }
        if (!_db.isOpen() || !removeColumn(column)) {
            return false;
        }
        droppedColumn = true;
    }
    if (droppedColumn) {
        // Without a new list the dropped columns would still seem present, and addMetadataColumn
        // would not bring them back.
        columns = tableColumns("metadata");
    }
    for (const auto *quotaColumn : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        // SQLite adds a NOT NULL column only with a default other than NULL; existing rows then
        // read -1.
        if (!addMetadataColumn(columns, quotaColumn, "BIGINT", false, "DEFAULT -1 NOT NULL")) {
            return false;
        }
    }
    return addColumns({{"localChangeTime", "INTEGER"}});
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty()) {
        return false;
    }

    struct AddedColumn
    {
        const char *name;
        const char *sql;
        const char *failureContext;
    };
    // lastTryTime and ignoreDuration came with one version, but each is tested
    // on its own: the blacklist lookup prepared at set-up reads both, and a
    // table with only the first one would keep the journal from ever opening.
    static const AddedColumn addedColumns[] = {
        {"lastTryTime", "ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
         "updateBlacklistTableStructure: Add lastTryTime fileid"},
        {"ignoreDuration", "ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
         "updateBlacklistTableStructure: Add ignoreDuration fileid"},
        {"renameTarget", "ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
         "updateBlacklistTableStructure: Add renameTarget"},
        {"errorCategory", "ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
         "updateBlacklistTableStructure: Add errorCategory"},
        {"requestId", "ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);",
         "updateBlacklistTableStructure: Add requestId"},
    };
    for (const auto &column : addedColumns) {
        if (columns.contains(column.name)) {
            continue;
        }
        if (!execStatement(column.sql, QString::fromLatin1(column.failureContext))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add blacklist column"));
    }
    // The collation matches the COLLATE NOCASE of the lookup; an index in the default collation
    // could not serve it.
    return execStatement("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
                         QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));
}

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    // Looks for items with status 0 and type 0 or 2 whose parent folder has a status other than 0,
    // and sets them to 4. The parent is found by comparing parent_hash(path) with phash, so the
    // function has to be registered by then.
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
                          "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata "
                          "parentFolder WHERE parent_hash(invalidItem.path) = parentFolder.phash AND "
                          "parentFolder.isE2eEncrypted <> 0)"),
        _db);
    if (!query || !query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    const std::lock_guard locker(_mutex);
    if (checkConnect()) {
        forceRemoteDiscoveryNextSyncLocked();
    }
}

void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    // The column md5 holds the etag, and type 2 marks the folders. With the invalid etag stored, a
    // folder no longer looks unchanged to the next discovery, which lists it again. Files keep
    // their etags.
    execStatement("UPDATE metadata SET md5='" + invalidEtag + "' WHERE type=2;",
                  QStringLiteral("forceRemoteDiscoveryNextSyncLocked"));
}

// ---------------------------------------------------------------------------
// File records

bool SyncJournalDb::getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    return getFileRecord(filename.toUtf8(), rec);
}

// True with an empty rec->_path means that there is no such record, false that the journal could
// not be read. The other fields of rec are not reset when nothing is found, so a caller that
// reuses the object has to test _path before it reads them.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    const std::lock_guard locker(_mutex);
    rec->_path.clear();
    // Comes before checkConnect, so with an empty table the answer is given without touching the
    // file.
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    // The root has no record, and asking for it is no error.
    if (filename.isEmpty()) {
        return true;
    }
    const auto query =
        _queryManager.get(PreparedSqlQueryManager::GetFileRecordQuery, getFileRecordByPathQuery, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, getPHash(filename));
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << query->error();
        // A failed step closes the journal and so also forgets the scheduled paths; the next call
        // connects again.
        close();
        return false;
    }
    if (next.hasData) {
        fillFileRecordFromGetQuery(*rec, *query);
    }
    return true;
}

// Works like getFileRecord, with the same three outcomes, but compares the mangled name as text
// through the index on that column. Of several matches the first row is taken.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    const std::lock_guard locker(_mutex);
    rec->_path.clear();
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    if (mangledName.isEmpty()) {
        return true;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByMangledName,
                                         getFileRecordByMangledNameQuery, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, mangledName);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << query->error();
        close();
        return false;
    }
    if (next.hasData) {
        fillFileRecordFromGetQuery(*rec, *query);
    }
    return true;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    const std::lock_guard locker(_mutex);
    rec->_path.clear();
    // avoidRenamesOnNextSync writes 0 into the rows it resets, so a query for the inode 0 could
    // return one of those unrelated records.
    if (inode == 0 || _metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByInode,
                                         getFileRecordByInodeQuery, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, inode);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasData) {
        fillFileRecordFromGetQuery(*rec, *query);
    }
    return true;
}

bool SyncJournalDb::listRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                const std::function<void(SqlQuery &)> &bind, const RecordCallback &rowCallback)
{
    // Called with _mutex held, which stays locked while the callback runs. A cached statement is
    // one object per key, so the callback must not start a listing with the same key: that would
    // reset the statement being stepped here. After a failure, rows read before it have already
    // been delivered.
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(key, sql, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (bind) {
        bind(*query);
    }
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!next.hasData) {
            return true;
        }
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        rowCallback(rec);
    }
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback)
{
    const std::lock_guard locker(_mutex);
    // An empty id would match the rows whose fileid avoidRenamesOnNextSync or setFileRecord left
    // empty, and these have nothing to do with each other.
    if (fileId.isEmpty() || _metadataTableIsEmpty) {
        return true;
    }
    return listRecords(
        PreparedSqlQueryManager::GetFileRecordQueryByFileId, getFileRecordsByFileIdQuery,
        [&fileId](SqlQuery &query) { query.bindValue(1, fileId); }, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    const std::lock_guard locker(_mutex);
    if (_metadataTableIsEmpty) {
        return true;
    }
    // The root needs a statement of its own: with an empty ?1 the range would run from "/" to "0"
    // and miss ordinary paths such as "a".
    if (path.isEmpty()) {
        return listRecords(PreparedSqlQueryManager::GetAllFilesQuery, getAllFilesQuery, {}, rowCallback);
    }
    return listRecords(
        PreparedSqlQueryManager::GetFilesBelowPathQuery, getFilesBelowPathQuery,
        [&path](SqlQuery &query) { query.bindValue(1, path); }, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    const std::lock_guard locker(_mutex);
    // The rows are collected and the statement is finished before the first callback, so a
    // callback may list another folder, which uses the same cached statement. On failure the list
    // is empty and no callback is made.
    const auto folder = folderRecords(path);
    for (const auto &child : folder.records) {
        rowCallback(child);
    }
    return folder.ok;
}

SyncJournalDb::FolderRecords SyncJournalDb::folderRecords(const QByteArray &path)
{
    const std::lock_guard locker(_mutex);
    FolderRecords folder;
    if (_metadataTableIsEmpty) {
        folder.ok = true;
        folder.changeSerial = changeSerial();
        return folder;
    }
    // The listing goes by the parent's hash; a child must really lie directly in
    // the directory, or two directories share a hash.
    const auto directChild = [&path](const QByteArray &childPath) {
        // For the path "a", "a/b" is a child; "a/b/c" has a second slash, "ab/c" has no slash at
        // index 1, and "a/" has nothing after it. For the root, a child is a path without a slash.
        if (path.isEmpty()) {
            return !childPath.contains('/');
        }
        return childPath.size() > path.size() + 1 && childPath.startsWith(path) && childPath.at(path.size()) == '/'
            && childPath.indexOf('/', path.size() + 1) == -1;
    };
    auto &children = folder.records;
    folder.ok = listRecords(
        PreparedSqlQueryManager::ListFilesInPathQuery, listFilesInPathQuery,
        [&path](SqlQuery &query) { query.bindValue(1, getPHash(path)); },
        [&](const SyncJournalFileRecord &rec) {
            if (!directChild(rec._path)) {
                qCWarning(lcDb) << "hash collision" << path << rec.path();
                return;
            }
            children.push_back(rec);
        });
    // Read after the rows: connecting on the way counts as a change.
    folder.changeSerial = changeSerial();
    if (!folder.ok) {
        // The rows read before the failure are dropped, so a caller cannot take part of a folder
        // for the whole of it.
        children.clear();
        return folder;
    }
    // The order of every listing: by path||'/' in byte order.
    std::sort(children.begin(), children.end(), [](const SyncJournalFileRecord &a, const SyncJournalFileRecord &b) {
        return slashTerminatedLess(a._path, b._path);
    });
    return folder;
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RecordCallback &rowCallback)
{
    const std::lock_guard locker(_mutex);
    if (_metadataTableIsEmpty) {
        return true;
    }
    return listRecords(
        PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery, listE2eeFoldersQuery,
        [status](SqlQuery &query) {
            // Encrypted is the lower bound and included, status is the upper bound and excluded,
            // so a status equal to or below Encrypted finds nothing.
            query.bindValue(1, EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted);
            query.bindValue(2, status);
        },
        rowCallback);
}

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Empty parts are dropped, so "/a//b/" is looked up as "a/b" and then "a".
    auto parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')), rec)) {
            return false;
        }
        // Goes from the deepest folder up and stops at the first record that is encrypted and has
        // no mangled name; that combination marks the root of an encrypted tree. With encryption
        // starting at "a/b", the record of "a/b/c" has a mangled name and is passed over, and
        // "a/b" is the result.
        if (rec->_e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted
            && rec->_e2eMangledName.isEmpty()) {
            return true;
        }
        parts.removeLast();
    }
    // Finding no match is no error. rec then holds what the last lookup left in it, so the caller
    // has to examine the record as well as the return value.
    return true;
}

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const qsizetype lastSlash = filename.lastIndexOf(QLatin1Char('/'));
    // The search starts at the parent, so the item itself is not considered: "a/b/c.txt" tries
    // "a/b" and then "a". For a name without a slash, split yields one empty part; the lookup of
    // the empty path finds no record, and the loop ends.
    const QString parentPath = lastSlash == -1 ? QString() : filename.left(lastSlash);
    auto parts = parentPath.split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString candidate = parts.join(QLatin1Char('/'));
        if (!getFileRecord(candidate, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted()) {
            return true;
        }
        parts.removeLast();
    }
    // As in getRootE2eFolderRecord, true alone does not tell that a matching folder was found.
    return true;
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    // Works on a copy, because the etag may have to be replaced before it is stored.
    SyncJournalFileRecord record = _record;
    const std::lock_guard locker(_mutex);

    // This only logs; the record is written all the same.
    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time" << record._path << record._modtime;
    }

    if (!_etagStorageFilter.isEmpty()) {
        // The directories of scheduled paths and their ancestors keep their
        // invalid etag for the rest of the sync run.
        const QByteArray prefix = record._path + '/';
        // Entries end with a slash. With "a/b/" scheduled, the prefixes "a/" and "a/b/" match, so
        // the records of "a" and "a/b" get the invalid etag, while "a/b/c" and "ab" keep theirs.
        for (const auto &entry : std::as_const(_etagStorageFilter)) {
            if (entry.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << entry;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                 << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                 << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                 << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                 << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record._e2eEncryptionStatus
                 << "lock:" << (record._lockstate._locked ? "true" : "false")
                 << "lock owner type:" << record._lockstate._lockOwnerType
                 << "lock owner:" << record._lockstate._lockOwnerDisplayName
                 << "lock owner id:" << record._lockstate._lockOwnerId
                 << "lock editor:" << record._lockstate._lockOwnerEditor << "sharedByMe:" << record._sharedByMe
                 << "isShared:" << record._isShared
                 << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp
                 << "isLivePhoto" << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                 << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                 << "bytesAvailable:" << record._folderQuota.bytesAvailable
                 << "localChangeTime:" << record._localChangeTime;

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // The header has the form that getFileRecordQuery puts together, type and checksum joined by a
    // colon. The type is stored as a number from the table checksumtype, which may gain a row
    // here; 0 stands for no type.
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
            "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
            "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
            "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable, localChangeTime) VALUES (?1 , ?2, ?3 , "
            "?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
            "?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35);"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    // phash is the primary key, so INSERT OR REPLACE swaps the whole row of the path. The numbers
    // follow the VALUES list, which runs parallel to the column list: a new column needs a name
    // and a placeholder there, a bind here, and a place in getFileRecordQuery and
    // fillFileRecordFromGetQuery.
    query->bindValue(1, phash);
    query->bindValue(2, static_cast<int>(record._path.size()));
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // uid, gid and mode are columns of the table that get 0.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, record._type);
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, record._e2eEncryptionStatus);
    query->bindValue(19, QByteArray());
    query->bindValue(20, record._lockstate._locked ? 1 : 0);
    query->bindValue(21, record._lockstate._lockOwnerType);
    query->bindValue(22, record._lockstate._lockOwnerDisplayName);
    query->bindValue(23, record._lockstate._lockOwnerId);
    query->bindValue(24, record._lockstate._lockOwnerEditor);
    query->bindValue(25, record._lockstate._lockTime);
    query->bindValue(26, record._lockstate._lockTimeout);
    query->bindValue(27, record._lockstate._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);
    query->bindValue(35, record._localChangeTime);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    // Cleared once the write has succeeded. If it stayed true, lookups would go on reporting that
    // no record exists.
    _metadataTableIsEmpty = false;
    return {};
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // The records below go first. Outside a transaction each statement stands on its own: a
    // client stopped in between then keeps the folder's record, which the next discovery
    // finds stale again, and no record below a folder the journal no longer has, where no
    // listing would ever come across it.
    if (recursively) {
        const auto recursiveQuery = _queryManager.get(
            PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
        if (!recursiveQuery) {
            qCWarning(lcDb) << "database error:" << recursiveQuery->error();
            return false;
        }
        // The range covers what lies below the folder and not the folder itself, whose row is
        // removed by its hash further down.
        recursiveQuery->bindValue(1, filename);
        if (!recursiveQuery->exec()) {
            qCWarning(lcDb) << "database error:" << recursiveQuery->error();
            return false;
        }
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordPhash,
                                               QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _db);
    if (!deleteQuery) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
        return false;
    }
    // A path without a record deletes nothing and still gives true.
    deleteQuery->bindValue(1, getPHash(filename.toUtf8()));
    if (!deleteQuery->exec()) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
        return false;
    }
    return true;
}

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                                        qint64 localChangeTime, const SyncJournalFileLockInfo &lockInfo)
{
    const std::lock_guard locker(_mutex);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode << localChangeTime;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // UPDATE changes just the named columns: etag, file id, permissions and checksum stay. Without
    // a record for the path nothing is changed or created, and the result is still true. ?1 is the
    // key in the WHERE clause, so the new values start at ?2.
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                          "lockTimeout=?11, lockToken=?12, localChangeTime=?13 WHERE phash == ?1;"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockOwnerEditor);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    query->bindValue(13, localChangeTime);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                             const QByteArray &contentChecksumType)
{
    const std::lock_guard locker(_mutex);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // A type that cannot be mapped gives 0, and the checksum is then stored without a type. As in
    // updateLocalMetadata, a path without a record is no error.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

void SyncJournalDb::clearFileTable()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    SqlQuery query(_db);
    if (query.prepare("DELETE FROM metadata;") != SQLITE_OK || !query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

void SyncJournalDb::clearEtagStorageFilter()
{
    // From here on setFileRecord stores etags as they come. This method takes no lock itself;
    // close calls it with _mutex held.
    _etagStorageFilter.clear();
}

bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return false;
    }

    QJsonArray ids;
    // The ids are passed as one JSON array, so a single prepared statement serves lists of
    // different lengths: 12 and 34 become ["12","34"], which json_each turns into rows. As strings
    // the ids keep their digits in full. CAST reads the leading digits of the stored id, so
    // "00000012abc" counts as 12.
    for (const auto fileId : fileIds) {
        ids.append(QString::number(fileId));
    }
    const QByteArray idsJson = QJsonDocument(ids).toJson(QJsonDocument::Compact);

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::HasFileIdQuery,
        QByteArrayLiteral("SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = "
                          "CAST(file_ids.value AS INTEGER) LIMIT 1;"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, idsJson);
    // False can also mean that the query failed.
    return query->next().hasData && query->intValue(0) == 1;
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    // DISTINCT returns one row per item type, so the result is short even for a large subtree. The
    // path itself is included, and an empty path takes in the whole table.
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::CountDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < "
                          "(?1||'0'))) OR ?1 == '');"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, filename);

    HasHydratedDehydrated result;
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasData) {
            return result;
        }
        switch (query->intValue(0)) {
        // A file waiting to be dehydrated still counts as local, and one waiting for its download
        // still as online-only. Folders and other types set neither flag, so a subtree without
        // files gives a result with both false, which differs from the empty optional of a
        // failure.
        case VorelEnums::ItemTypeFile:
        case VorelEnums::ItemTypeVirtualFileDehydration:
            result.hasHydrated = true;
            break;
        case VorelEnums::ItemTypeVirtualFile:
        case VorelEnums::ItemTypeVirtualFileDownload:
            result.hasDehydrated = true;
            break;
        default:
            break;
        }
    }
}

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    // The caller holds _mutex and has connected. 0 stands for no type and is returned on errors as
    // well.
    if (checksumType.isEmpty()) {
        return 0;
    }
    const auto cached = _checksumTypeIdCache.constFind(checksumType);
    if (cached != _checksumTypeIdCache.cend()) {
        return *cached;
    }

    {
        // The name is unique, so for a known type the insert is ignored and the id stays the same.
        // The id is then read with a select, since an ignored insert does not report it. The
        // braces end the handle, and so reset the insert statement, before that.
        const auto insert = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
                                              QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"),
                                              _db);
        if (!insert) {
            qCWarning(lcDb) << "database error:" << insert->error();
            return 0;
        }
        insert->bindValue(1, checksumType);
        if (!insert->exec()) {
            qCWarning(lcDb) << "database error:" << insert->error();
            return 0;
        }
    }

    const auto select = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
                                          QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
    if (!select) {
        qCWarning(lcDb) << "database error:" << select->error();
        return 0;
    }
    select->bindValue(1, checksumType);
    const auto next = select->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << select->error();
        return 0;
    }
    if (!next.hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = select->intValue(0);
    // Only an id that was read is cached; after a failure the next call tries again.
    _checksumTypeIdCache.insert(checksumType, id);
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
                                         QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, checksumTypeId);
    // An id without a row gives an empty name and a warning.
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

// ---------------------------------------------------------------------------
// Re-discovery marks

void SyncJournalDb::schedulePathForRemoteDiscovery(const QString &fileName)
{
    schedulePathForRemoteDiscovery(fileName.toUtf8());
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    // One trailing slash is removed, because paths are stored without it; the filter entry below
    // gets it back.
    QByteArray path = fileName;
    if (path.endsWith('/')) {
        path.chop(1);
    }

    SqlQuery query(_db);
    // Marks the folder and its ancestors, with the roles of the usual range swapped: for "a/b/c"
    // the rows "a/b/c", "a/b" and "a" match, since "a/b/c" lies between "a/" and "a0". An ancestor
    // left with an unchanged etag would keep discovery from descending to the path. If the path is
    // a file, type 2 leaves its own row out.
    query.prepare("UPDATE metadata SET md5='" + invalidEtag + "' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                  "AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);
    }

    // Without this entry, a record written later in the same sync would put the real etag back;
    // setFileRecord checks the list.
    _etagStorageFilter.append(path + '/');
}

void SyncJournalDb::schedulePathsMovedWith(const QString &from, const QString &to)
{
    // The slash keeps "a" from matching entries of "ab". With "a" moved to "x", the entry "a/b/"
    // is scheduled again as "x/b/"; the old entry stays in the list.
    const QByteArray oldPrefix = from.toUtf8() + '/';
    const QByteArray newPrefix = to.toUtf8() + '/';
    const std::lock_guard locker(_mutex);
    // The loop runs over a copy, because schedulePathForRemoteDiscovery appends to
    // _etagStorageFilter.
    const QList<QByteArray> scheduled = _etagStorageFilter;
    for (const QByteArray &entry : scheduled) {
        if (entry.startsWith(oldPrefix)) {
            schedulePathForRemoteDiscovery(newPrefix + entry.mid(oldPrefix.size()));
        }
    }
}

void SyncJournalDb::avoidRenamesOnNextSync(const QString &path)
{
    avoidRenamesOnNextSync(path.toUtf8());
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }

    SqlQuery query(_db);
    // Without file id and inode, neither getFileRecordsByFileId nor getFileRecordByInode leads to
    // these records, so an item seen elsewhere is not matched with them as a move. The path itself
    // and what lies below it are reset.
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                  "(?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
    }

    // The folder itself must be listed again too, or its unchanged etag would
    // keep the children from being discovered.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }

    {
        SqlQuery query(_db);
        // Type 4 becomes type 5 below the path; the row of the path itself is not touched. An
        // empty path stands for the whole journal.
        query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND "
                      "type=4;");
        query.bindValue(1, path);
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                        .arg(QString::fromUtf8(path)),
                    query);
        }
    }

    // The directories around the marked files must be listed again, so that
    // the next sync finds the files to download. A failure above has closed
    // the connection; connect again before going on.
    if (!checkConnect()) {
        return;
    }
    SqlQuery query(_db);
    // Covers the folders below the path, the path itself and its ancestors, or each folder for an
    // empty path. Unlike schedulePathForRemoteDiscovery this adds nothing to the etag filter.
    query.prepare("UPDATE metadata SET md5='" + invalidEtag + "' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR "
                  "(?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='%1' path: %2")
                    .arg(QString::fromLatin1(invalidEtag), QString::fromUtf8(path)),
                query);
    }
}

// ---------------------------------------------------------------------------
// Transfer bookkeeping

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    // _valid is set when a row was read. A missing row and a failed query both return the default
    // object, so a caller cannot tell them apart.
    DownloadInfo info;
    readCachedRow(PreparedSqlQueryManager::GetDownloadInfoQuery,
                  QByteArrayLiteral("SELECT tmpfile, etag, errorcount, inode FROM downloadinfo WHERE path=?1"), {file},
                  [&info](const SqlQuery &row) {
                      info._tmpfile = row.stringValue(0);
                      info._etag = row.baValue(1);
                      info._errorCount = row.intValue(2);
                      // SQLite stores signed integers; the cast restores the unsigned inode that
                      // setDownloadInfo had cast the other way.
                      info._inode = static_cast<quint64>(row.int64Value(3));
                      info._valid = true;
                  });
    return info;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &info)
{
    if (info._valid) {
        execCached(
            PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral(
                "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount, inode) VALUES ( ?1 , ?2, ?3, ?4, ?5 )"),
            {file, info._tmpfile, info._etag, info._errorCount, static_cast<qint64>(info._inode)});
    } else {
        // An info that is not valid asks for deletion. The empty SQL text makes cachedQuery fetch
        // the statement by key, as prepareSetupStatements has prepared it.
        execCached(PreparedSqlQueryManager::DeleteDownloadInfoQuery, {}, {file});
    }
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query(_db);
    if (query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo") != SQLITE_OK) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    QList<DownloadInfo> staleInfos;
    QStringList stalePaths;
    // The rows are collected first and deleted afterwards, so the table does not change while it
    // is being read. The inode is not selected, so the returned infos do not carry it.
    readRows(query, [&](const SqlQuery &row) {
        const QString path = row.stringValue(3);
        if (keep.contains(path)) {
            return;
        }
        staleInfos.append({row.stringValue(0), row.baValue(1), row.intValue(2), true});
        stalePaths.append(path);
    });

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    // Nothing has been deleted in this case, so nothing is reported either.
    if (!isPrepared(deleteQuery)) {
        return {};
    }
    // The callers remove the temporary files of the infos returned: those of
    // rows deleted before a failure must be among them, or they stay forever.
    staleInfos.resize(deletePaths(*deleteQuery, stalePaths));
    // With five stale rows and a failure at the third, deletePaths gives 2, and the first two
    // infos are returned.
    return staleInfos;
}

int SyncJournalDb::downloadInfoCount()
{
    return countRows("SELECT count(*) FROM downloadinfo",
                     QStringLiteral("Count number of downloadinfo entries failed"));
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    UploadInfo info;
    readCachedRow(PreparedSqlQueryManager::GetUploadInfoQuery,
                  QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM "
                                    "uploadinfo WHERE path=?1"),
                  {file}, [&info](const SqlQuery &row) {
                      info._chunk = row.intValue(0);
                      info._transferId = static_cast<uint>(row.int64Value(1));
                      info._errorCount = row.intValue(2);
                      info._size = static_cast<qint64>(row.int64Value(3));
                      info._modtime = static_cast<qint64>(row.int64Value(4));
                      info._contentChecksum = row.baValue(5);
                      info._valid = true;
                  });
    return info;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &info)
{
    // As in setDownloadInfo, an info that is not valid deletes the row.
    if (info._valid) {
        execCached(
            PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, "
                              "modtime, contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            {file, info._chunk, info._transferId, info._errorCount, info._size, info._modtime, info._contentChecksum});
    } else {
        execCached(PreparedSqlQueryManager::DeleteUploadInfoQuery, {}, {file});
    }
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query(_db);
    if (query.prepare("SELECT path,transferid FROM uploadinfo") != SQLITE_OK) {
        return {};
    }
    QList<uint> staleIds;
    QStringList stalePaths;
    readRows(query, [&](const SqlQuery &row) {
        const QString path = row.stringValue(0);
        if (!keep.contains(path)) {
            staleIds.append(static_cast<uint>(row.intValue(1)));
            stalePaths.append(path);
        }
    });

    // The ids go back whether or not their rows could be deleted: the uploads
    // are abandoned either way and get cancelled on the server.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    if (isPrepared(deleteQuery)) {
        deletePaths(*deleteQuery, stalePaths);
    }
    return staleIds;
}

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query(_db);
    if (query.prepare("SELECT path, modtime, filesize, pollpath FROM async_poll") != SQLITE_OK) {
        return {};
    }
    QList<PollInfo> infos;
    readRows(query, [&infos](const SqlQuery &row) {
        // The values follow the members of PollInfo, not the columns of the select: path, poll
        // path, modification time, size.
        infos.append({row.stringValue(0), row.stringValue(3), static_cast<qint64>(row.int64Value(1)),
                      static_cast<qint64>(row.int64Value(2))});
    });
    return infos;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    const std::lock_guard locker(_mutex);
    // An empty URL asks for deletion alone. A failed delete has closed the connection through
    // sqlFail, which is why the insert is skipped then too.
    if (info._url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
    }
    if (!checkConnect()) {
        return;
    }
    // The table has no key: a new poll of a file must delete its older one,
    // or both would be polled and the older result could win.
    if (!execStatement("DELETE FROM async_poll WHERE path=?", QStringLiteral("setPollInfo DELETE FROM async_poll"),
                       {info._file})
        || info._url.isEmpty()) {
        return;
    }
    execStatement("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
                  QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"),
                  {info._file, info._modtime, info._fileSize, info._url});
}

// 0 stands for an empty table and for a failure alike; a failed statement also closes the
// connection.
int SyncJournalDb::countRows(const QByteArray &sql, const QString &failureContext)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return 0;
    }
    SqlQuery query(_db);
    if (query.prepare(sql) != SQLITE_OK) {
        sqlFail(failureContext, query);
        return 0;
    }
    const auto next = query.next();
    if (!next.ok) {
        sqlFail(failureContext, query);
        return 0;
    }
    return next.hasData ? query.intValue(0) : 0;
}

const PreparedSqlQuery SyncJournalDb::cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql)
{
    // Without SQL text the statement must have been prepared before. With it, the text is used
    // when the key is not prepared yet and ignored otherwise, so one key has to go with one text.
    return sql.isEmpty() ? _queryManager.get(key) : _queryManager.get(key, sql, _db);
}

bool SyncJournalDb::execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values)
{
    const std::lock_guard locker(_mutex);
    // The handle is a temporary that ends with this expression, before the lock is released, so
    // the shared statement is reset and unbound while no other thread can use it.
    return checkConnect() && execPrepared(cachedQuery(key, sql), values);
}

bool SyncJournalDb::readCachedRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
                                  const std::function<void(const SqlQuery &)> &row)
{
    // True means that the query ran, not that there was a row; that shows in whether the callback
    // was called. The callback runs under the lock while the statement stands on its row. query is
    // declared after locker, so the statement is reset before the mutex is released.
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return false;
    }
    const auto query = cachedQuery(key, sql);
    if (!isPrepared(query)) {
        return false;
    }
    bindValues(*query, values);
    return readFirstRow(*query, row);
}

// ---------------------------------------------------------------------------
// Error blacklist

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty()) {
        return entry;
    }
    // Prepared with the connection; it ignores letter case on case-preserving
    // file systems.
    readCachedRow(PreparedSqlQueryManager::GetErrorBlacklistQuery, {}, {file}, [&](const SqlQuery &row) {
        entry._lastTryEtag = row.baValue(0);
        entry._lastTryModtime = static_cast<qint64>(row.int64Value(1));
        entry._retryCount = row.intValue(2);
        entry._errorString = row.stringValue(3);
        entry._lastTryTime = static_cast<qint64>(row.int64Value(4));
        entry._ignoreDuration = static_cast<qint64>(row.int64Value(5));
        entry._renameTarget = row.stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(row.intValue(7));
        entry._requestId = row.baValue(8);
        // The name asked for is kept, which may differ in case from the stored path. It is set
        // only when an entry was found.
        entry._file = file;
    });
    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    qCInfo(lcDb) << "Setting blacklist entry for" << item._file << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << item._errorCategory;
    // path is the primary key, so an entry with the same path is replaced as a whole, its retry
    // count included; the caller has to pass the new count.
    execCached(PreparedSqlQueryManager::SetErrorBlacklistQuery,
               QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, "
                                 "errorstring, lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) "
                                 "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
               {item._file, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString,
                item._lastTryTime, item._ignoreDuration, item._renameTarget, static_cast<int>(item._errorCategory),
                item._requestId});
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return false;
    }
    SqlQuery query(_db);
    if (query.prepare("SELECT path FROM blacklist") != SQLITE_OK) {
        return false;
    }
    QStringList stalePaths;
    // A failed read returns before the first row is deleted.
    if (!readRows(query, [&](const SqlQuery &row) {
            const QString path = row.stringValue(0);
            if (!keep.contains(path)) {
                stalePaths.append(path);
            }
        })) {
        return false;
    }

    SqlQuery deleteQuery(_db);
    if (deleteQuery.prepare("DELETE FROM blacklist WHERE path = ?") != SQLITE_OK) {
        return false;
    }
    // The paths come from the table itself, so they match without the collation used elsewhere.
    // One row that cannot be deleted makes the result false, though the rows before it have been
    // deleted.
    return deletePaths(deleteQuery, stalePaths) == stalePaths.size();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

int SyncJournalDb::wipeErrorBlacklist()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return -1;
    }
    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist") != SQLITE_OK || !query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    // The number of removed entries, 0 for an empty table; -1 is left to failures.
    return query.numRowsAffected();
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return;
    }
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    // The same collation as the lookup: an entry found under a name must be
    // wipeable under it.
    QByteArray sql = QByteArrayLiteral("DELETE FROM blacklist WHERE path=?1");
    if (Utility::fsCasePreserving()) {
        sql += QByteArrayLiteral(" COLLATE NOCASE");
    }
    execStatement(sql, QStringLiteral("Deletion of blacklist item failed."), {file});
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    execStatement("DELETE FROM blacklist WHERE errorCategory=?1",
                  QStringLiteral("Deletion of blacklist category failed."), {static_cast<int>(category)});
}

// ---------------------------------------------------------------------------
// Conflict records

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    execCached(PreparedSqlQueryManager::SetConflictRecordQuery,
               QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath, "
                                 "downloadedEtag) VALUES (?1, ?2, ?3, ?4, ?5, ?6);"),
               {record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._basePath,
                record._downloadedEtag});
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    readCachedRow(PreparedSqlQueryManager::GetConflictRecordQuery,
                  QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath, downloadedEtag FROM conflicts "
                                    "WHERE path=?1;"),
                  {path}, [&](const SqlQuery &row) {
                      // Set inside the callback, so a record that was not found keeps its default
                      // path.
                      entry._path = path;
                      entry._baseFileId = row.baValue(0);
                      entry._baseModtime = static_cast<qint64>(row.int64Value(1));
                      entry._baseEtag = row.baValue(2);
                      entry._basePath = row.baValue(3);
                      entry._downloadedEtag = row.baValue(4);
                  });
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    execCached(PreparedSqlQueryManager::DeleteConflictRecordQuery,
               QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), {path});
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query(_db);
    if (query.prepare("SELECT path FROM conflicts") != SQLITE_OK) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    return firstColumnOfRows(query);
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // The recorded base is tried first, because the file id leads to its present path even after a
    // rename. If there is no record, or no file passes the tests below, the name is derived from
    // the pattern of the conflict file's name.
    QByteArray baseName;
    const auto conflict = conflictRecord(conflictName);
    if (conflict.isValid()) {
        // A server's file ids can name another file by now (renumbered, or restored from a
        // backup): the file found by the id is the base only where it still is what the copy
        // was made from or conflicts with, or where nothing has the base's path any more. A
        // server rename keeps the ETag of the version the conflict downloaded, so a renamed base
        // is found even where another file took its old path; an id that names another file
        // leaves the base at its path.
        SyncJournalFileRecord atBasePath;
        // Three things must come together: the record names a base path, the lookup worked, and it
        // found nothing. A failed lookup therefore does not count as a missing file.
        const bool basePathGone = !conflict._basePath.isEmpty() && getFileRecord(conflict._basePath, &atBasePath)
            && !atBasePath.isValid();
        const auto isBase = [&conflict, basePathGone](const SyncJournalFileRecord &rec) {
            // Empty recorded values are left out, or a record without an etag would agree with a
            // file that has none.
            const auto agrees = [](const QByteArray &recorded, const QByteArray &value) {
                return !recorded.isEmpty() && recorded == value;
            };
            // One match is enough. Say "a.txt" was the base and its id now belongs to "b.txt":
            // with a recorded etag this is a rename, and "b.txt" is the answer. With another etag,
            // and "a.txt" still in the journal, "b.txt" is refused.
            return (rec.isFile() || rec.isVirtualFile())
                && (agrees(conflict._basePath, rec._path) || agrees(conflict._baseEtag, rec._etag)
                    || agrees(conflict._downloadedEtag, rec._etag) || basePathGone);
        };
        // Several records can carry the id; the last one that passes the test wins.
        const bool found = getFileRecordsByFileId(conflict._baseFileId, [&baseName, &isBase](const SyncJournalFileRecord &rec) {
            if (!rec._path.isEmpty() && isBase(rec)) {
                baseName = rec._path;
            }
        });
        if (!found) {
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }
    if (baseName.isEmpty()) {
        baseName = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return baseName;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    // basePath is unique: a record of the same base file under another path
    // is replaced as well.
    execCached(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
               QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, "
                                 "basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
               {record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._basePath});
}

// Serves the lookups by base path and by path; both statements have to select these five columns
// in this order. The value is bound to ?1.
ConflictRecord SyncJournalDb::caseConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                                 const QString &value)
{
    ConflictRecord entry;
    readCachedRow(key, sql, {value}, [&entry](const SqlQuery &row) {
        entry._path = row.baValue(0);
        entry._baseFileId = row.baValue(1);
        entry._baseModtime = static_cast<qint64>(row.int64Value(2));
        entry._baseEtag = row.baValue(3);
        entry._basePath = row.baValue(4);
    });
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return caseConflictRecord(PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
                              QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM "
                                                "caseconflicts WHERE basePath=?1;"),
                              baseNamePath);
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return caseConflictRecord(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
                              QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM "
                                                "caseconflicts WHERE path=?1;"),
                              path);
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    execCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
               QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), {path});
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
                                         QByteArrayLiteral("SELECT path FROM caseconflicts;"), _db);
    if (!isPrepared(query)) {
        return {};
    }
    return firstColumnOfRows(*query);
}

// ---------------------------------------------------------------------------
// Selective-sync lists

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // The pointer is required. Its target is set to false before the first exit, so each early
    // return counts as a failure.
    ENFORCE(ok);
    const std::lock_guard locker(_mutex);
    *ok = false;
    QStringList result;
    if (!checkConnect()) {
        return result;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
                                         QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _db);
    if (!isPrepared(query)) {
        return result;
    }
    query->bindValue(1, static_cast<int>(type));
    *ok = readRows(*query,
                   [&result](const SqlQuery &row) { result.append(Utility::trailingSlashPath(row.stringValue(0))); });
    // After a failed step the list can hold part of the entries while ok is false, so ok has to be
    // checked before the list is used.
    return result;
}

void SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    // Delete and inserts run in one transaction, so a process stopped in between leaves the old
    // list and not an empty one. If a transaction is already running, they join it, and the commit
    // at the end covers its earlier changes too.
    startTransaction();

    SqlQuery deleteQuery(_db);
    if (deleteQuery.prepare("DELETE FROM selectivesync WHERE type == ?1") != SQLITE_OK
        || !bindAndExec(deleteQuery, {static_cast<int>(type)})) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << deleteQuery.error();
    }

    SqlQuery insertQuery(_db);
    // The values follow the column order of the table, path and then type.
    const bool insertPrepared = insertQuery.prepare("INSERT INTO selectivesync VALUES (?1, ?2)") == SQLITE_OK;
    for (const auto &path : list) {
        // An entry that fails is logged and skipped; the others are still tried.
        if (!insertPrepared || !bindAndExec(insertQuery, {path, static_cast<int>(type)})) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insertQuery.error();
        }
    }

    // The new list must be durable when the call returns.
    commitInternal(QStringLiteral("setSelectiveSyncList"));
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return updateSelectiveSyncList(type, path, true);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return updateSelectiveSyncList(type, path, false);
}

QStringList SyncJournalDb::updateSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add)
{
    // Entries are kept with a trailing slash, so "a" and "a/" name the same entry both when adding
    // and when removing.
    const QString entry = Utility::trailingSlashPath(path);
    bool ok = false;
    const QStringList current = getSelectiveSyncList(type, &ok);
    if (!ok) {
        // Writing a partial list back would lose entries: a black list without
        // them syncs everything the user had deselected.
        qCWarning(lcSql) << "Could not read the selective sync list" << type << "- not changing it";
        return {};
    }

    // The set drops duplicates, so adding a listed path leaves the list as it was.
    QSet<QString> entries(current.cbegin(), current.cend());
    if (add) {
        entries.insert(entry);
    } else {
        entries.remove(entry);
    }
    QStringList result(entries.cbegin(), entries.cend());
    // A set has no order, and findPathInSelectiveSyncList needs a sorted list for its binary
    // search.
    std::sort(result.begin(), result.end());
    setSelectiveSyncList(type, result);
    qCInfo(lcSql) << (add ? "add" : "remove") << path << "into" << type << result;
    return result;
}

// The list has to be sorted, with its entries ending in a slash; path comes without one.
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // A single "/" stands for everything.
    if (list.size() == 1 && list.first() == QLatin1String("/")) {
        return true;
    }
    // The path itself and each of its ancestors, each looked up by binary
    // search: with nested entries ("a/", "a/a/") the entry just before the
    // path's place need not be its listed ancestor.
    const QString pathSlash = path + QLatin1Char('/');
    // For "a/b" this looks up "a/" and then "a/b/"; either one in the list is enough.
    for (qsizetype slash = pathSlash.indexOf(QLatin1Char('/')); slash != -1;
         slash = pathSlash.indexOf(QLatin1Char('/'), slash + 1)) {
        if (std::binary_search(list.cbegin(), list.cend(), pathSlash.left(slash + 1))) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Key-value store, data fingerprint, locked encrypted folders

void SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    execCached(PreparedSqlQueryManager::SetKeyValueStoreQuery,
               QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"),
               {key, value});
}

qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    // The default comes back for a missing key, a journal that cannot be opened and a failed query
    // alike.
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return defaultValue;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetKeyValueStoreQuery,
                                         QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _db);
    if (!isPrepared(query)) {
        return defaultValue;
    }
    query->bindValue(1, key);
    // A key that was never set is no error: a new journal has none of them.
    qint64 value = defaultValue;
    readFirstRow(*query, [&value](const SqlQuery &row) { value = static_cast<qint64>(row.int64Value(0)); });
    return value;
}

void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
                                         QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _db);
    if (!isPrepared(query)) {
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    if (!bindAndExec(*query, {key})) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

QByteArray SyncJournalDb::dataFingerprint()
{
    QByteArray fingerprint;
    // The statement has no WHERE clause: setDataFingerprint empties the table before it inserts,
    // so the first row is the value.
    readCachedRow(PreparedSqlQueryManager::GetDataFingerprintQuery,
                  QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), {},
                  [&fingerprint](const SqlQuery &row) { fingerprint = row.baValue(0); });
    return fingerprint;
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery1,
                                               QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    const auto insertQuery
        = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery2,
                            QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    // Both statements are checked before the first one runs, so an insert that cannot be prepared
    // does not leave the table emptied.
    if (!isPrepared(deleteQuery) || !isPrepared(insertQuery)) {
        return;
    }
    execPrepared(deleteQuery, {});
    execPrepared(insertQuery, {dataFingerprint});
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    // Kept in the journal file, so the token is still there after a restart of the program.
    execCached(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
               QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"),
               {folderId, folderToken});
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QByteArray token;
    readCachedRow(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
                  QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), {folderId},
                  [&token](const SqlQuery &row) { token = row.baValue(0); });
    return token;
}

QList<std::pair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    const std::lock_guard locker(_mutex);
    QList<std::pair<QByteArray, QByteArray>> folders;
    if (!checkConnect()) {
        return folders;
    }
    // SELECT * gives the columns as the table was created, folderId and then token; the callback
    // relies on that order.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
                                         QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _db);
    if (!isPrepared(query) || !readRows(*query, [&folders](const SqlQuery &row) {
            folders.append({row.baValue(0), row.baValue(1)});
        })) {
        return {};
    }
    return folders;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    execCached(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
               QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), {folderId});
}

void SyncJournalDb::setE2EeLockHeld(const QByteArray &folderId, bool held)
{
    // _e2eLocksHeld lives in memory and needs no connection. It is separate from the table
    // e2EeLockedFolders: setting or removing a mark here does not touch the stored token, and the
    // marks end with this object.
    const std::lock_guard locker(_mutex);
    if (held) {
        _e2eLocksHeld.insert(folderId);
    } else {
        _e2eLocksHeld.remove(folderId);
    }
}

bool SyncJournalDb::isE2EeLockHeld(const QByteArray &folderId)
{
    const std::lock_guard locker(_mutex);
    return _e2eLocksHeld.contains(folderId);
}

// ---------------------------------------------------------------------------
// Pin states

SyncJournalDb::PinStateInterface SyncJournalDb::internalPinStates()
{
    return PinStateInterface(this);
}

Optional<PinState> SyncJournalDb::queryPinState(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                                const QByteArray &path, PinState whenNone)
{
    // An empty optional means that the query failed; a missing row gives whenNone, so callers can
    // tell the two apart.
    PinState state = whenNone;
    if (!readCachedRow(key, sql, {path},
                       [&state](const SqlQuery &row) { state = static_cast<PinState>(row.intValue(0)); })) {
        return {};
    }
    return state;
}

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    return _db->queryPinState(PreparedSqlQueryManager::GetRawPinStateQuery,
                              QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), path,
                              PinState::Inherited);
}

// With the root set to OnlineOnly and "a" to AlwaysLocal, "a/b" matches both rows; "a" has the
// longer path and comes first, so the result is AlwaysLocal. "c" matches the root's row alone and
// is OnlineOnly. Rows holding 0 are skipped, and without a match the result is AlwaysLocal.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    // The nearest of the path, its ancestors and the root with a state of its
    // own: along one chain of ancestors no two paths have the same length.
    return _db->queryPinState(
        PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                          "OR path == '') AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC "
                          "LIMIT 1;"),
        path, PinState::AlwaysLocal);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // The state of the path itself is settled first; then the states stored below it are compared
    // with it. With OnlineOnly here, another OnlineOnly below changes nothing, while one
    // AlwaysLocal makes the subtree mixed. DISTINCT keeps this to a few rows.
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    const std::lock_guard locker(_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }
    const auto query = _db->_queryManager.get(
        PreparedSqlQueryManager::GetSubPinsQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 "
                          "== '') AND pinState is not null and pinState != 0;"),
        _db->_db);
    if (!isPrepared(query)) {
        return {};
    }
    query->bindValue(1, path);
    bool mixed = false;
    if (!readRows(*query,
                  [&](const SqlQuery &row) { mixed = mixed || static_cast<PinState>(row.intValue(0)) != *basePin; })) {
        return {};
    }
    // Inherited here means that the subtree is mixed.
    return mixed ? PinState::Inherited : *basePin;
}

bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    // Setting Inherited stores a row with 0, which the effective lookups skip like a missing one.
    return _db->execCached(PreparedSqlQueryManager::SetPinStateQuery,
                           QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"),
                           {path, static_cast<int>(state)});
}

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    // The row of the path itself goes too. An empty path empties the table, the root's row
    // included, after which effectiveForPath falls back to AlwaysLocal.
    return _db->execCached(PreparedSqlQueryManager::WipePinStateQuery,
                           QByteArrayLiteral("DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < "
                                             "(?1||'0'))) OR ?1 == '');"),
                           {path});
}

Optional<QList<std::pair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    const std::lock_guard locker(_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }
    SqlQuery query(_db->_db);
    if (query.prepare("SELECT path, pinState FROM flags;") != SQLITE_OK) {
        _db->sqlFail(QStringLiteral("PinStateInterface::rawList"), query);
        return {};
    }
    // Rows are returned as stored, those with 0 included. An empty list is a journal without pin
    // states; a failure gives an empty optional.
    QList<std::pair<QByteArray, PinState>> result;
    if (!readRows(query, [&result](const SqlQuery &row) {
            result.append({row.baValue(0), static_cast<PinState>(row.intValue(1))});
        })) {
        return {};
    }
    return result;
}

// A path that has lost its record would otherwise keep its row in flags, and an item created there
// later would take over the old state.
void SyncJournalDb::deleteStaleFlagsEntries()
{
    const std::lock_guard locker(_mutex);
    if (!checkConnect()) {
        return;
    }
    // The root's row stays: the root never has a file record.
    execStatement("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);",
                  QStringLiteral("deleteStaleFlagsEntries"));
}

} // namespace TDC
