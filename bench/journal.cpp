// Times the journal's hot path against the raw SQLite C API on the same data:
//   A: getFileRecord by path for every record, in shuffled order;
//   B: setFileRecord of every record, changed, inside one transaction.
// The raw side runs on a copy of the same file with the same pragmas, the same
// statement texts prepared once, the same bindings and every column read.
//
// Usage: bench_journal [number of records, default 100000]

#include "checksums.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

using namespace TDC;

namespace {
// Also enters the check in main on the number of records found, which expects this many passes
// from each side.
constexpr int rounds = 3;
// The highest ratio of journal time to raw time that report() still calls ok. It changes the
// printed word, not the exit code.
constexpr double target = 1.5;

// RawJournal::read takes the columns by position, so their order here and the order of its reads
// must change together. When no checksum type matches, the LEFT JOIN gives a NULL name, the joined
// text is NULL as well, and the record's checksum header comes out empty.
const char selectText[] =
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "
    "FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == "
    "contentchecksumtype.id WHERE phash=?1";

// The numbers ?1 to ?34 follow the column list, and RawJournal::write binds them in that order. It
// differs from the order in selectText: here the lock type comes before the owner's names, there
// after them.
const char upsertText[] =
    "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
    "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
    "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
    "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
    "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , "
    "?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
    "?28, ?29, ?30, ?31, ?32, ?33, ?34);";

// The text is twice as long as the argument: 8 bytes give 16 hex digits.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (auto &c : raw) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return raw.toHex();
}

// Paths one to four levels deep, with realistic fields.
QList<SyncJournalFileRecord> makeRecords(int count)
{
    QList<SyncJournalFileRecord> records;
    records.reserve(count);
    const RemotePermissions permissions = RemotePermissions::fromDbValue("GWDNVCKR");
    for (int i = 0; i < count; ++i) {
        SyncJournalFileRecord rec;
        // Cycles with the index: records 0, 1, 2 and 3 get depths 1, 2, 3 and 4, and record 4
        // starts again at 1.
        const int depth = 1 + i % 4;
        QByteArray path;
        for (int level = 1; level < depth; ++level) {
            // Deeper levels change more slowly, and the remainder caps the numbers at 96. Record 7
            // has depth 4 and gets "Folder 1/Folder 0/Folder 0/document-7.odt". Folders repeat,
            // but the index in the file name keeps each path unique.
            path += "Folder " + QByteArray::number((i / (7 * level)) % 97) + '/';
        }
        rec._path = path + "document-" + QByteArray::number(i) + ".odt";
        rec._inode = 1000000 + i;
        rec._modtime = 1700000000 + i;
        rec._type = VorelEnums::ItemTypeFile;
        rec._etag = randomHex(8);
        rec._fileId = QByteArray::number(10000000 + i).rightJustified(8, '0') + "ocabcdef1234";
        rec._fileSize = 4096 + i;
        rec._remotePerm = permissions;
        // All records share one checksum type, so the raw side looks its id up once and then takes
        // it from its map.
        rec._checksumHeader = "SHA1:" + randomHex(20);
        records.append(rec);
    }
    return records;
}

// Returns the shortest round in milliseconds, so a round slowed by other work on the machine
// doesn't count. All that run does is timed, including any preparation inside it.
double bestOf(const std::function<void()> &run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// Gives each record a new etag and time, so that every write round stores new values. The path
// stays the same, and with it the hash that names the row. Both sides call it inside their timed
// run, so both times contain its cost.
void changeAll(QList<SyncJournalFileRecord> &records)
{
    for (auto &rec : records) {
        rec._etag = randomHex(8);
        ++rec._modtime;
    }
}

// ---------------------------------------------------------------------------
// The raw side

void parentHash(sqlite3_context *context, int, sqlite3_value **argv)
{
    // Fetch the text before its length: the first call may convert the value, and the length must
    // be that of the converted text.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray path(text, sqlite3_value_bytes(argv[0]));
    const qsizetype slash = path.lastIndexOf('/');
    // "a/b/c" gives the hash of "a/b"; a path without a slash gives the hash of the empty path.
    sqlite3_result_int64(context, SyncJournalDb::getPHash(slash == -1 ? QByteArray() : path.left(slash)));
}

// Has a field for each column that is read, so that the raw side also pays for converting and
// copying the values.
struct PlainRecord
{
    QByteArray path;
    quint64 inode;
    qint64 modtime;
    int type;
    QByteArray etag;
    QByteArray fileId;
    QByteArray remotePerm;
    qint64 fileSize;
    int ignoredChildrenRemote;
    QByteArray checksumHeader;
    QByteArray mangledName;
    int encryption;
    int locked;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    qint64 lockType;
    QString lockOwnerEditor;
    qint64 lockTime;
    qint64 lockTimeout;
    QString lockToken;
    int isShared;
    qint64 lastShareStateFetched;
    int sharedByMe;
    int isLivePhoto;
    QString livePhotoFile;
    qint64 quotaUsed;
    qint64 quotaAvailable;
};

// Owns the connection and its two statements, which are prepared once and reset after each use.
// The reads and writes share this state, so one object serves one thread at a time.
class RawJournal
{
public:
    explicit RawJournal(const QString &path)
    {
        // There is no create flag, so the file must exist already; main copies it before building
        // this object. NOMUTEX leaves out SQLite's own locking of the connection.
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(_db,
                     "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous = NORMAL; "
                     "PRAGMA case_sensitive_like = ON;",
                     nullptr, nullptr, nullptr);
        // SQL functions belong to a connection and are not stored in the file, so this one has to
        // be registered here, and before the prepares, which resolve function names.
        sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parentHash,
                                nullptr, nullptr);
        sqlite3_prepare_v2(_db, selectText, -1, &_select, nullptr);
        sqlite3_prepare_v2(_db, upsertText, -1, &_upsert, nullptr);
    }
    ~RawJournal()
    {
        // The statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(_select);
        sqlite3_finalize(_upsert);
        sqlite3_close(_db);
    }

    // Looks the record up by the hash of its path alone. On a miss it returns false and leaves
    // *out as it was, so a caller that reuses one record must check the result.
    bool read(const QByteArray &path, PlainRecord *out)
    {
        sqlite3_bind_int64(_select, 1, SyncJournalDb::getPHash(path));
        const bool found = sqlite3_step(_select) == SQLITE_ROW;
        if (found) {
            // Columns count from 0, while the parameters bound in write() count from 1.
            int i = 0;
            out->path = bytes(i++);
            out->inode = static_cast<quint64>(sqlite3_column_int64(_select, i++));
            out->modtime = sqlite3_column_int64(_select, i++);
            out->type = sqlite3_column_int(_select, i++);
            out->etag = bytes(i++);
            out->fileId = bytes(i++);
            out->remotePerm = bytes(i++);
            out->fileSize = sqlite3_column_int64(_select, i++);
            out->ignoredChildrenRemote = sqlite3_column_int(_select, i++);
            out->checksumHeader = bytes(i++);
            out->mangledName = bytes(i++);
            out->encryption = sqlite3_column_int(_select, i++);
            ++i; // the certificate fingerprint is not read
            out->locked = sqlite3_column_int(_select, i++);
            out->lockOwnerDisplayName = text(i++);
            out->lockOwnerId = text(i++);
            out->lockType = sqlite3_column_int64(_select, i++);
            out->lockOwnerEditor = text(i++);
            out->lockTime = sqlite3_column_int64(_select, i++);
            out->lockTimeout = sqlite3_column_int64(_select, i++);
            out->lockToken = text(i++);
            out->isShared = sqlite3_column_int(_select, i++);
            out->lastShareStateFetched = sqlite3_column_int64(_select, i++);
            out->sharedByMe = sqlite3_column_int(_select, i++);
            out->isLivePhoto = sqlite3_column_int(_select, i++);
            out->livePhotoFile = text(i++);
            out->quotaUsed = sqlite3_column_int64(_select, i++);
            out->quotaAvailable = sqlite3_column_int64(_select, i++);
        }
        // Needed after a miss too: the statement can't take a new binding until it is reset. The
        // values in *out are copies and outlive the reset.
        sqlite3_reset(_select);
        sqlite3_clear_bindings(_select);
        return found;
    }

    // Without an open transaction SQLite would commit each insert by itself, and the commits would
    // dominate the time.
    void begin() { sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr); }
    void commit() { sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr); }

    bool write(const SyncJournalFileRecord &rec)
    {
        QByteArray type;
        QByteArray checksum;
        parseChecksumHeader(rec._checksumHeader, &type, &checksum);
        // Stays 0 for a record without a checksum header.
        int typeId = 0;
        if (!type.isEmpty()) {
            // value() gives 0 for a type that isn't in the map, so 0 means that the id must still
            // be fetched.
            typeId = _checksumTypes.value(type);
            if (typeId == 0) {
                // OR IGNORE keeps a row that already has this name, so the query after it finds
                // the id whether the type is new or old.
                const QByteArray insert = "INSERT OR IGNORE INTO checksumtype (name) VALUES ('" + type + "')";
                sqlite3_exec(_db, insert.constData(), nullptr, nullptr, nullptr);
                typeId = queryInt("SELECT id FROM checksumtype WHERE name='" + type + "'");
                _checksumTypes.insert(type, typeId);
            }
        }
        const QByteArray permissions = rec._remotePerm.toDbValue();
        const auto &lock = rec._lockstate;
        int i = 1;
        sqlite3_bind_int64(_upsert, i++, SyncJournalDb::getPHash(rec._path));
        sqlite3_bind_int(_upsert, i++, static_cast<int>(rec._path.size()));
        bindBytes(i++, rec._path);
        sqlite3_bind_int64(_upsert, i++, static_cast<qint64>(rec._inode));
        // The next three zeros fill uid, gid and mode, which the record doesn't supply.
        sqlite3_bind_int(_upsert, i++, 0);
        sqlite3_bind_int(_upsert, i++, 0);
        sqlite3_bind_int(_upsert, i++, 0);
        sqlite3_bind_int64(_upsert, i++, rec._modtime);
        sqlite3_bind_int(_upsert, i++, rec._type);
        bindBytes(i++, rec._etag);
        bindBytes(i++, rec._fileId);
        bindBytes(i++, permissions);
        sqlite3_bind_int64(_upsert, i++, rec._fileSize);
        sqlite3_bind_int(_upsert, i++, rec._ignoredChildrenRemote ? 1 : 0);
        bindBytes(i++, checksum);
        sqlite3_bind_int(_upsert, i++, typeId);
        bindBytes(i++, rec._e2eMangledName);
        sqlite3_bind_int(_upsert, i++, static_cast<int>(rec._e2eEncryptionStatus));
        // Stores an empty text, not NULL, as the certificate fingerprint.
        bindBytes(i++, QByteArray());
        sqlite3_bind_int(_upsert, i++, lock._locked ? 1 : 0);
        sqlite3_bind_int64(_upsert, i++, lock._lockOwnerType);
        bindString(i++, lock._lockOwnerDisplayName);
        bindString(i++, lock._lockOwnerId);
        bindString(i++, lock._lockOwnerEditor);
        sqlite3_bind_int64(_upsert, i++, lock._lockTime);
        sqlite3_bind_int64(_upsert, i++, lock._lockTimeout);
        bindString(i++, lock._lockToken);
        sqlite3_bind_int(_upsert, i++, rec._isShared);
        sqlite3_bind_int64(_upsert, i++, rec._lastShareStateFetchedTimestamp);
        sqlite3_bind_int(_upsert, i++, rec._sharedByMe);
        sqlite3_bind_int(_upsert, i++, rec._isLivePhoto);
        bindString(i++, rec._livePhotoFile);
        sqlite3_bind_int64(_upsert, i++, rec._folderQuota.bytesUsed);
        sqlite3_bind_int64(_upsert, i++, rec._folderQuota.bytesAvailable);
        const bool ok = sqlite3_step(_upsert) == SQLITE_DONE;
        // A reset keeps the old bindings, so they are cleared separately.
        sqlite3_reset(_upsert);
        sqlite3_clear_bindings(_upsert);
        return ok;
    }

private:
    QByteArray bytes(int column)
    {
        // A NULL column gives a null pointer and length 0, which makes an empty array.
        const auto *data = static_cast<const char *>(sqlite3_column_blob(_select, column));
        return QByteArray(data, sqlite3_column_bytes(_select, column));
    }
    QString text(int column)
    {
        // Reads up to the terminating zero. A NULL column gives a null string, the counterpart of
        // bindString().
        return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_column_text16(_select, column)));
    }
    void bindBytes(int pos, const QByteArray &value)
    {
        // TRANSIENT makes SQLite copy the bytes during the call, so a temporary may be passed.
        sqlite3_bind_text(_upsert, pos, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void bindString(int pos, const QString &value)
    {
        if (value.isNull()) {
            sqlite3_bind_null(_upsert, pos);
        } else {
            // The length is in bytes, two for each UTF-16 unit: "odt" is passed as 6.
            sqlite3_bind_text16(_upsert, pos, value.utf16(), static_cast<int>(value.size() * 2), SQLITE_TRANSIENT);
        }
    }
    // Returns the first column of the first row, or 0 when there is no row.
    int queryInt(const QByteArray &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr);
        const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        return value;
    }

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_select = nullptr;
    sqlite3_stmt *_upsert = nullptr;
    QMap<QByteArray, int> _checksumTypes;
};

// ---------------------------------------------------------------------------

QTextStream out(stdout);
// Must be set before the first message reaches logToFile(), whose static file takes the path only
// once.
QString logFilePath;

void logToFile(QtMsgType, const QMessageLogContext &, const QString &message)
{
    static QFile file(logFilePath);
    // The file is opened at the first message and stays open, so later messages pay only for the
    // write.
    if (!file.isOpen()) {
        file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    file.write(message.toUtf8() + '\n');
}

void report(const char *name, double journalMs, double rawMs)
{
    // With 150 ms against 100 ms the ratio is 1.5 and still ok. The unrounded value is compared,
    // so 1.503 prints as 1.50 but counts as SLOWER.
    const double ratio = journalMs / rawMs;
    out << QStringLiteral("%1: journal %2 ms, raw SQLite %3 ms, ratio %4 (target %5) %6\n")
               .arg(QLatin1String(name))
               .arg(journalMs, 0, 'f', 1)
               .arg(rawMs, 0, 'f', 1)
               .arg(ratio, 0, 'f', 2)
               .arg(target, 0, 'f', 1)
               .arg(ratio <= target ? QStringLiteral("ok") : QStringLiteral("SLOWER"));
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir folder;
    const QString dbPath = folder.filePath(QStringLiteral(".sync_000000000001.db"));
    const QString rawPath = folder.filePath(QStringLiteral(".sync_000000000002.db"));
    logFilePath = folder.filePath(QStringLiteral("journal.log"));

    // Switches off the info lines of the journal's category, so that the comparison doesn't
    // measure logging.
    QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.database.info=false"));
    QList<SyncJournalFileRecord> records = makeRecords(count);
    {
        // The block ends this journal's life before the copy below. The copy takes the main
        // database file alone, so the records must be in it by then and not in a side file.
        SyncJournalDb journal(dbPath);
        journal.open();
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("set-up"));
        for (const auto &rec : std::as_const(records)) {
            journal.setFileRecord(rec);
        }
        journal.commit(QStringLiteral("set-up"), false);
    }
    QFile::copy(dbPath, rawPath);
    out << "Journal of " << count << " records\n";

    QByteArrayList shuffled;
    for (const auto &rec : std::as_const(records)) {
        shuffled << rec._path;
    }
    // The fixed seed gives the same order on each run, and both sides read in this one order.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20261104));

    SyncJournalDb journal(dbPath);
    journal.open();
    RawJournal raw(rawPath);

    int found = 0;
    const double journalRead = bestOf([&] {
        SyncJournalFileRecord rec;
        for (const auto &path : std::as_const(shuffled)) {
            // Adds 1 only if the call succeeds and also yields a valid record.
            found += journal.getFileRecord(path, &rec) && rec.isValid();
        }
    });
    const double rawRead = bestOf([&] {
        PlainRecord rec;
        for (const auto &path : std::as_const(shuffled)) {
            found += raw.read(path, &rec);
        }
    });
    // Both sides add to the same counter: 100000 records and 3 rounds must give 600000.
    if (found != 2 * rounds * count) {
        out << "records missing: " << found << '\n';
        return 1;
    }
    report("A getFileRecord", journalRead, rawRead);

    // Kept as a named function because it runs again below with logging on.
    const auto journalWrite = [&] {
        changeAll(records);
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        for (const auto &rec : std::as_const(records)) {
            journal.setFileRecord(rec);
        }
        journal.commit(QStringLiteral("bench"), false);
    };
    const double journalWriteMs = bestOf(journalWrite);
    const double rawWriteMs = bestOf([&] {
        // Goes on from the values the journal's rounds left, so the raw rows change in each round
        // as well.
        changeAll(records);
        raw.begin();
        for (const auto &rec : std::as_const(records)) {
            raw.write(rec);
        }
        raw.commit();
    });
    report("B setFileRecord", journalWriteMs, rawWriteMs);

    // For information: the same writes with the per-record line logged to a file.
    QLoggingCategory::setFilterRules(QString());
    // From here messages go to the file instead of the default output.
    qInstallMessageHandler(logToFile);
    QElapsedTimer timer;
    timer.start();
    // A single run, not the best of several, and it includes opening the log file if a message
    // arrives.
    journalWrite();
    const double loggedMs = timer.nsecsElapsed() / 1e6;
    qInstallMessageHandler(nullptr);
    out << QStringLiteral("B setFileRecord with the info line logged to a file: %1 ms\n").arg(loggedMs, 0, 'f', 1);
    return 0;
}
