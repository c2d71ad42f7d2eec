// Seeded random two-sided sync: rounds of random operations on the local folder and on the
// server's folder (plain file operations on its data root, as a user of the server would make
// them; locally also changes that keep a file's size and modification time: edits in place
// with the time put back, renames over and swaps with files given the same size and time), each
// followed by runs of the real console client until a clean run converges; some
// runs are killed at a random request, and while some runs are under way another device
// changes the server through WebDAV (after a random number of the client's requests, mostly
// at paths the round touched here: creates, edits, moves, deletes, each naming what it saw
// as a careful client does). After every round:
// - both trees are equal;
// - every version (content) ever written survives as a file or a conflict copy in the trees
//   (one left only in the server's trash is lost), unless an operation overwrote it or deleted
//   it on purpose; those never come back, except one that the other side moved meanwhile,
//   which may come back or go; the other device's versions count alike, and what it
//   overwrote, moved or deleted may come back or go;
// - no file of the client's own (a name starting with ".", the journal's aside) is left;
// - the journal records exactly the entries of the tree.
// TDC_RANDOM_SEED and TDC_RANDOM_ROUNDS choose a longer run. A failing round prints the seed,
// the tree it started from and its operations; with TDC_RANDOM_LOG_DIR set, the client's debug
// log of each of its runs is kept there too. The kills and the other device's timing make a
// seed take another path from one run to the next: replayRound() plays a reported round again
// with the kills and the other device's changes it is told.

#include "consoleclient.h"
#include "randomdevices.h"
#include "randomtree.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::encodePathSegments;
using TDC::TestServer::HttpTestClient;
using TDC::TestServer::ServerFixture;

namespace {

enum Side { Local, Server };
const char *const sideNames[] = {"local", "server"};

// What the operations did to the versions, by the contents of the files they touched, with
// the path each had then, for the failure report. A version overwritten or deleted on purpose
// may go; it must go unless one side moved a copy of it that the other side overwrote or
// deleted, or the other side moved it meanwhile: the client may then keep the moved copy, as
// it may keep both targets of a file moved on both sides. Copies are told apart by their path
// at the round's start, whichever side moved them since.
struct VersionLedger
{
    QHash<QByteArray, QString> required; // written and neither overwritten nor deleted since
    QHash<QByteArray, QString> gone; // must never be seen again
    // Of the round under way, by side:
    QHash<QByteArray, QString> dropped[2]; // overwritten or deleted
    QSet<QString> droppedPaths[2]; // the files overwritten or deleted, by their path at the round's start
    QSet<QByteArray> moved[2];
    QHash<QString, QString> origins[2]; // of the files moved this round: path -> path at the round's start
    QSet<QString> movedOrigins[2]; // the files moved, by their path at the round's start
    QSet<QByteArray> mayStay; // a copy moved on one side and overwritten or deleted on the other

    QString originOf(Side side, const QString &path) const { return origins[side].value(path, path); }

    void endRound()
    {
        for (const Side side : {Local, Server}) {
            for (auto it = dropped[side].cbegin(); it != dropped[side].cend(); ++it) {
                required.remove(it.key());
                if (!moved[1 - side].contains(it.key()) && !mayStay.contains(it.key())) {
                    gone.insert(it.key(), it.value());
                }
            }
        }
        for (const Side side : {Local, Server}) {
            dropped[side].clear();
            droppedPaths[side].clear();
            moved[side].clear();
            origins[side].clear();
            movedOrigins[side].clear();
        }
        mayStay.clear();
    }
};

} // namespace

class TestRandomSync : public QObject
{
    Q_OBJECT

    ServerFixture _fixture;
    std::unique_ptr<TemporaryTree> _local;
    QRandomGenerator _random;
    quint32 _seed = 0;
    VersionLedger _ledger;
    QStringList _operations; // of the round under way, for the failure report
    QStringList _treeBefore; // the synced tree the round started from, for the failure report
    int _writes = 0;
    // Totals for the closing line.
    int _runs = 0;
    int _kills = 0;
    int _converged = 0;
    int _lost = 0;
    int _resurrected = 0;
    int _leftovers = 0;
    int _journalMismatches = 0;
    QStringList _failures;
    QString _logDir; // where a failed round's client logs go; empty: no logs
    QList<QByteArray> _runLogs; // of the round under way
    bool _replaying = false;
    // TDC_RANDOM_ANOTHER_DEVICE=0: new rounds get no changes by another device.
    bool _anotherDevice = true;
    QList<int> _killPlan; // while replaying: the requests after which each next run is killed (0: not killed)
    // A change of another device while a run is under way: made once the server answered
    // after requests of the run; the operation as a report names it, empty for one chosen then.
    struct DeviceChange
    {
        int after = 0;
        QString operation;
    };
    QList<QList<DeviceChange>> _devicePlan; // while replaying: the other device's changes, by run of the round
    QStringList _touched; // the paths the round's local operations touched, folders ending in "/"
    int _deviceChanges = 0; // made, for the closing line
    int _deviceRefusals = 0;

    QString root(Side side) const { return side == Local ? _local->path() : _fixture.files(); }

    int pick(int count) { return int(_random.bounded(count)); }

    QString randomName(bool file) { return Test::randomName(_random, file); }

    // A new version: unique, mostly small, now and then large enough to be cut by a kill.
    QByteArray newVersion(Side side, const QString &path, qsizetype exactSize = -1)
    {
        return newVersion(QStringLiteral("the %1 side").arg(QLatin1String(sideNames[side])), path, exactSize);
    }

    // With exactSize, the version has that many bytes (at least as many as its first line).
    QByteArray newVersion(const QString &author, const QString &path, qsizetype exactSize = -1)
    {
        ++_writes;
        QByteArray version = QStringLiteral("version %1 from %2\n").arg(_writes).arg(author).toUtf8();
        const qsizetype size = exactSize >= 0 ? std::max<qsizetype>(exactSize - version.size(), 0)
            : pick(10) == 0                   ? 256 * 1024 + pick(2 * 1024 * 1024)
                                              : pick(4000);
        version.reserve(version.size() + size);
        for (int i = 0; i < size; ++i) {
            version.append(char('a' + _random.bounded(26)));
        }
        _ledger.required.insert(version, path);
        return version;
    }

    // Each write gets its own modification time, so that no change hides behind an equal one.
    bool write(Side side, const QString &path, const QByteArray &version)
    {
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000 + _writes, Qt::UTC);
        return writeFile(root(side), path, version, mtime);
    }

    // A folder of the tree ("" for the top) and a name that is free in it.
    QString freePath(const Tree &tree, bool file, const QString &notBelow = {})
    {
        QStringList folders = entries(tree, true);
        folders.removeIf([&](const QString &folder) { return !notBelow.isEmpty() && folder.startsWith(notBelow); });
        folders.append(QString());
        const QString folder = folders.at(pick(folders.size()));
        for (;;) {
            const QString path = folder + randomName(file);
            if (!tree.contains(path) && !tree.contains(path + QLatin1Char('/'))) {
                return path;
            }
        }
    }

    void record(Side side, const QString &text) { _operations << QString::fromLatin1(sideNames[side]) + QLatin1String(": ") + text; }

    void touch(Side side, const QString &path)
    {
        if (side == Local) {
            _touched << path;
        }
    }

    // The versions at path and below it leave the side, unless a copy stays elsewhere: one
    // that the other side has not overwritten or deleted itself.
    void drop(Side side, const Tree &tree, const QString &path)
    {
        const Tree files = filesAt(tree, path);
        QSet<QByteArray> kept;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!files.contains(it.key()) && !_ledger.droppedPaths[1 - side].contains(_ledger.originOf(side, it.key()))) {
                kept.insert(it.value());
            }
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString origin = _ledger.originOf(side, it.key());
            _ledger.droppedPaths[side].insert(origin);
            if (_ledger.movedOrigins[1 - side].contains(origin)) {
                _ledger.mayStay.insert(it.value());
            }
            if (!kept.contains(it.value())) {
                _ledger.dropped[side].insert(it.value(), it.key());
            }
        }
    }

    bool createFile(Side side, const Tree &tree) { return createFileAt(side, freePath(tree, true)); }

    bool createFileAt(Side side, const QString &path)
    {
        record(side, QStringLiteral("create file \"%1\"").arg(path));
        touch(side, path);
        return write(side, path, newVersion(side, path));
    }

    bool createFolder(Side side, const Tree &tree) { return createFolderAt(side, freePath(tree, false)); }

    // path names the folder without the final "/".
    bool createFolderAt(Side side, const QString &path)
    {
        record(side, QStringLiteral("create folder \"%1/\"").arg(path));
        touch(side, path + QLatin1Char('/'));
        return QDir(root(side)).mkpath(path);
    }

    bool edit(Side side, const Tree &tree, const QString &path)
    {
        record(side, QStringLiteral("edit \"%1\"").arg(path));
        touch(side, path);
        drop(side, tree, path);
        return write(side, path, newVersion(side, path));
    }

    bool remove(Side side, const Tree &tree, const QString &path)
    {
        record(side, QStringLiteral("delete \"%1\"").arg(path));
        touch(side, path);
        drop(side, tree, path);
        const QString full = root(side) + QLatin1Char('/') + path;
        return path.endsWith(QLatin1Char('/')) ? QDir(full).removeRecursively() : QFile::remove(full);
    }

    bool move(Side side, const Tree &tree, const QString &path)
    {
        const bool folder = path.endsWith(QLatin1Char('/'));
        return moveTo(side, tree, path, freePath(tree, !folder, folder ? path : QString()));
    }

    // target names a folder without the final "/".
    bool moveTo(Side side, const Tree &tree, const QString &path, const QString &target)
    {
        record(side, QStringLiteral("move \"%1\" to \"%2\"").arg(path, target));
        touch(side, path);
        touch(side, path.endsWith(QLatin1Char('/')) ? target + QLatin1Char('/') : target);
        noteMove(side, tree, path, target);
        return QDir(root(side)).rename(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path, target);
    }

    // The files at path and below it go to target: the ledger follows them.
    void noteMove(Side side, const Tree &tree, const QString &path, const QString &target)
    {
        const bool folder = path.endsWith(QLatin1Char('/'));
        const Tree files = filesAt(tree, path);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            _ledger.moved[side].insert(it.value());
            const QString origin = _ledger.originOf(side, it.key());
            _ledger.movedOrigins[side].insert(origin);
            if (_ledger.droppedPaths[1 - side].contains(origin)) {
                _ledger.mayStay.insert(it.value());
            }
            _ledger.origins[side].remove(it.key());
            _ledger.origins[side].insert(folder ? target + it.key().mid(path.size() - 1) : target, origin);
        }
    }

    // One random operation on one side, or the same file changed on both.
    bool operate()
    {
        const Side side = Side(pick(2));
        const Tree tree = userEntries(root(side));
        const QStringList files = entries(tree, false);
        const QStringList folders = entries(tree, true);
        const int kind = pick(files.size() < 6 ? 4 : 18);
        if (kind >= 15) {
            return changeKeepingSizeAndTime(kind - 15);
        }
        if (kind < 3) {
            return createFile(side, tree);
        }
        if (kind < 4) {
            return createFolder(side, tree);
        }
        if (kind < 7) {
            return edit(side, tree, files.at(pick(files.size())));
        }
        if (kind < 8 && !folders.isEmpty()) {
            return remove(side, tree, folders.at(pick(folders.size())));
        }
        if (kind < 9) {
            return remove(side, tree, files.at(pick(files.size())));
        }
        if (kind < 11 && !folders.isEmpty()) {
            return move(side, tree, folders.at(pick(folders.size())));
        }
        if (kind < 12) {
            return move(side, tree, files.at(pick(files.size())));
        }
        if (kind < 13) {
            return moveIntoDeletedFolder();
        }
        return changeOnBothSides();
    }

    // One side moves a folder into another one, which the other side deletes while it edits
    // a file in the moved folder.
    bool moveIntoDeletedFolder()
    {
        const Side side = Side(pick(2));
        const Side other = Side(1 - side);
        const Tree trees[2] = {userEntries(root(Local)), userEntries(root(Server))};
        QStringList folders = entries(trees[side], true);
        folders.removeIf([&](const QString &folder) { return !trees[other].contains(folder); });
        for (int attempt = 0; attempt < 10 && folders.size() >= 2; ++attempt) {
            const QString moved = folders.at(pick(folders.size()));
            const QString into = folders.at(pick(folders.size()));
            if (moved.startsWith(into) || into.startsWith(moved)) {
                continue;
            }
            QString target;
            do {
                target = into + randomName(false);
            } while (trees[side].contains(target) || trees[side].contains(target + QLatin1Char('/')));
            if (!moveTo(side, trees[side], moved, target)) {
                return false;
            }
            const QStringList inMoved = entries(filesAt(trees[other], moved), false);
            if (!inMoved.isEmpty() && !edit(other, trees[other], inMoved.at(pick(inMoved.size())))) {
                return false;
            }
            // The edit changed the other side's tree: a copy of the edited version elsewhere
            // in the deleted folder is deleted on purpose.
            return remove(other, userEntries(root(other)), into);
        }
        return createFolder(side, trees[side]);
    }

    // Local changes that keep a file's size and modification time (to the nanosecond), so
    // that only its inode, its inode change time or its content tell them: an edit in place
    // with the time put back, a rename over a file, a swap of two files through a temporary
    // name. A file moved over or swapped with another one first gets the other's size and
    // time (a new version when the size differs).
    bool changeKeepingSizeAndTime(int kind)
    {
        QStringList files = entries(userEntries(root(Local)), false);
        files.removeIf([&](const QString &path) { return QFileInfo(root(Local) + QLatin1Char('/') + path).size() < 64; });
        if (files.size() < 2) {
            return createFile(Local, userEntries(root(Local)));
        }
        const QString path = files.takeAt(pick(files.size()));
        const QString other = files.at(pick(files.size()));
        if (kind == 0) {
            return editKeepingSizeAndTime(path);
        }
        return kind == 1 ? moveOverKeepingSizeAndTime(path, other) : swapKeepingSizeAndTime(path, other);
    }

    static bool statOf(const QString &path, struct stat *sb) { return ::lstat(QFile::encodeName(path).constData(), sb) == 0; }

    static bool putTimeOf(const QString &path, const struct stat &sb)
    {
        const struct timespec times[2] = {sb.st_atim, sb.st_mtim};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // A new version of size bytes written over the file's bytes (its inode stays).
    bool rewriteInPlace(const QString &path, qsizetype size)
    {
        const Tree tree = userEntries(root(Local));
        drop(Local, tree, path);
        const QByteArray version = newVersion(Local, path, size);
        QFile file(root(Local) + QLatin1Char('/') + path);
        return file.open(QIODevice::ReadWrite) && file.write(version) == version.size() && file.resize(version.size());
    }

    bool editKeepingSizeAndTime(const QString &path)
    {
        record(Local, QStringLiteral("edit \"%1\" keeping size and time").arg(path));
        touch(Local, path);
        const QString full = root(Local) + QLatin1Char('/') + path;
        struct stat before;
        return statOf(full, &before) && rewriteInPlace(path, before.st_size) && putTimeOf(full, before);
    }

    // Gives path the size and the time of like, with a new version when the sizes differ.
    bool takeSizeAndTime(const QString &path, const QString &like)
    {
        const QString full = root(Local) + QLatin1Char('/') + path;
        struct stat own;
        struct stat other;
        if (!statOf(full, &own) || !statOf(root(Local) + QLatin1Char('/') + like, &other)) {
            return false;
        }
        return (own.st_size == other.st_size || rewriteInPlace(path, other.st_size)) && putTimeOf(full, other);
    }

    bool moveOverKeepingSizeAndTime(const QString &path, const QString &target)
    {
        record(Local, QStringLiteral("move \"%1\" over \"%2\" keeping size and time").arg(path, target));
        touch(Local, path);
        touch(Local, target);
        if (!takeSizeAndTime(path, target)) {
            return false;
        }
        const Tree tree = userEntries(root(Local));
        drop(Local, tree, target);
        noteMove(Local, tree, path, target);
        return renameOver(path, target);
    }

    bool swapKeepingSizeAndTime(const QString &path, const QString &other)
    {
        record(Local, QStringLiteral("swap \"%1\" and \"%2\" keeping size and time").arg(path, other));
        touch(Local, path);
        touch(Local, other);
        if (!takeSizeAndTime(path, other)) {
            return false;
        }
        const QString temporary = freePath(userEntries(root(Local)), true);
        const std::pair<QString, QString> steps[] = {{path, temporary}, {other, path}, {temporary, other}};
        for (const auto &[from, to] : steps) {
            noteMove(Local, userEntries(root(Local)), from, to);
            if (!renameOver(from, to)) {
                return false;
            }
        }
        return true;
    }

    bool renameOver(const QString &path, const QString &target) const
    {
        return ::rename(QFile::encodeName(root(Local) + QLatin1Char('/') + path).constData(),
                        QFile::encodeName(root(Local) + QLatin1Char('/') + target).constData())
            == 0;
    }

    // An operation of changeKeepingSizeAndTime() as a report gives it; false for any other.
    bool replayKeepingSizeAndTime(const QString &operation)
    {
        static const QRegularExpression pattern(QStringLiteral(
            "^local: (edit|move|swap) \"([^\"]*)\"(?: (?:over|and) \"([^\"]*)\")? keeping size and time$"));
        const QRegularExpressionMatch match = pattern.match(operation);
        if (!match.hasMatch()) {
            return false;
        }
        const QString kind = match.captured(1);
        if (kind == QLatin1String("edit")) {
            return editKeepingSizeAndTime(match.captured(2));
        }
        return kind == QLatin1String("move") ? moveOverKeepingSizeAndTime(match.captured(2), match.captured(3))
                                             : swapKeepingSizeAndTime(match.captured(2), match.captured(3));
    }

    bool changeOnBothSides()
    {
        const Tree trees[2] = {userEntries(root(Local)), userEntries(root(Server))};
        QStringList common = entries(trees[Local], false);
        common.removeIf([&](const QString &path) { return !trees[Server].contains(path); });
        if (common.isEmpty()) {
            return createFile(Local, trees[Local]);
        }
        const QString path = common.at(pick(common.size()));
        for (const Side side : {Local, Server}) {
            const int change = pick(4);
            const bool ok = change < 2 ? edit(side, trees[side], path)
                : change < 3           ? remove(side, trees[side], path)
                                       : move(side, trees[side], path);
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    static QByteArray davPath(const QString &path)
    {
        return "/remote.php/dav/files/alice" + encodePathSegments(path.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    }

    // The ETag of a server entry as a listing gives it; empty when there is none.
    static QByteArray etagOf(HttpTestClient &http, const QString &path)
    {
        const auto reply = http.request("PROPFIND", davPath(path),
                                        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
                                        {{"Depth", "0"}});
        static const QRegularExpression tag(QStringLiteral("getetag>([^<]*)<"));
        const QRegularExpressionMatch match = tag.match(QString::fromUtf8(reply.body));
        return reply.status == 207 && match.hasMatch() ? match.captured(1).replace(QLatin1String("&quot;"), QLatin1String("\"")).toUtf8()
                                                       : QByteArray();
    }

    // One change of another device through WebDAV, as a report names it ("edit \"a.txt\""):
    // it names the version it overwrites or deletes, which it saw first, and creates or moves
    // only onto a free name. The status the server answered.
    int changeAsAnotherDevice(const QString &operation)
    {
        static const QRegularExpression pattern(
            QStringLiteral("^(create file|create folder|edit|delete|move) \"([^\"]*)\"(?: to \"([^\"]*)\")?$"));
        const QRegularExpressionMatch match = pattern.match(operation);
        if (!match.hasMatch()) {
            return 0;
        }
        const QString kind = match.captured(1);
        const QString path = match.captured(2);
        HttpTestClient http = _fixture.client();
        const auto upload = [&](const QByteArray &condition, const QByteArray &value) {
            const QByteArray version = newVersion(QStringLiteral("another device"), path);
            const QByteArray mtime = QByteArray::number(1700000000 + _writes);
            const int status = http.request("PUT", davPath(path), version, {{condition, value}, {"X-TD-Mtime", mtime}}).status;
            if (status / 100 != 2) {
                _ledger.required.remove(version);
            }
            return status;
        };
        if (kind == QLatin1String("create file")) {
            return upload("If-None-Match", "*");
        }
        if (kind == QLatin1String("create folder")) {
            return http.request("MKCOL", davPath(path)).status;
        }
        if (kind == QLatin1String("edit")) {
            const auto seen = http.request("GET", davPath(path));
            if (seen.status != 200 || seen.headers.value("ETag").isEmpty()) {
                return seen.status;
            }
            const int status = upload("If-Match", seen.headers.value("ETag"));
            if (status / 100 == 2) {
                _ledger.required.remove(seen.body);
            }
            return status;
        }
        if (kind == QLatin1String("delete")) {
            // What the ETag covers is read after it: had it changed since, the delete fails.
            const QByteArray etag = etagOf(http, path);
            if (etag.isEmpty()) {
                return 404;
            }
            const Tree seen = filesAt(userEntries(root(Server)), path);
            const int status = http.request("DELETE", davPath(path), {}, {{"If-Match", etag}}).status;
            if (status / 100 == 2) {
                for (const QByteArray &version : seen) {
                    _ledger.required.remove(version);
                }
            }
            return status;
        }
        const QString target = match.captured(3);
        const Tree tree = userEntries(root(Server));
        const int status = http.request("MOVE", davPath(path), {},
                                        {{"Destination", davPath(target)}, {"Overwrite", "F"}})
                               .status;
        if (status / 100 == 2) {
            noteMove(Server, tree, path, target);
        }
        return status;
    }

    // A change another device makes now, mostly at a path the round touched here.
    QString anotherDevicesChange()
    {
        const Tree tree = userEntries(root(Server));
        const auto parentOf = [](const QString &path) {
            const QString bare = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
            return bare.left(bare.lastIndexOf(QLatin1Char('/')) + 1);
        };
        QStringList present; // touched entries and their folders as they are on the server now
        // Touched paths free on the server, in a folder it has, by whether a file is at the
        // path here (no entry takes the other type's place: that clash is not this test's).
        QStringList free[2];
        for (const QString &path : std::as_const(_touched)) {
            const QString bare = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
            if (tree.contains(bare) || tree.contains(bare + QLatin1Char('/'))) {
                present << (tree.contains(bare) ? bare : bare + QLatin1Char('/'));
            } else if (parentOf(path).isEmpty() || tree.contains(parentOf(path))) {
                free[path.endsWith(QLatin1Char('/')) ? 0 : 1] << bare;
            }
            if (tree.contains(parentOf(path))) {
                present << parentOf(path);
            }
        }
        QStringList touchedFiles = present;
        touchedFiles.removeIf([](const QString &path) { return path.endsWith(QLatin1Char('/')); });
        const auto choose = [&](const QStringList &touched, const QStringList &all) {
            if (!touched.isEmpty() && (all.isEmpty() || pick(4) != 0)) {
                return touched.at(pick(int(touched.size())));
            }
            return all.isEmpty() ? QString() : all.at(pick(int(all.size())));
        };
        const int kind = pick(8);
        if (kind < 3 || tree.isEmpty()) {
            const bool file = kind < 2;
            const QStringList &targets = free[file ? 1 : 0];
            const QString path = !targets.isEmpty() && pick(4) != 0 ? targets.at(pick(int(targets.size()))) : freePath(tree, file);
            return file ? QStringLiteral("create file \"%1\"").arg(path) : QStringLiteral("create folder \"%1/\"").arg(path);
        }
        if (kind < 5) {
            const QString path = choose(touchedFiles, entries(tree, false));
            if (!path.isEmpty()) {
                return QStringLiteral("edit \"%1\"").arg(path);
            }
        }
        const QString path = choose(present, tree.keys());
        if (kind < 6 || path.isEmpty()) {
            return QStringLiteral("delete \"%1\"").arg(path.isEmpty() ? tree.firstKey() : path);
        }
        const bool folder = path.endsWith(QLatin1Char('/'));
        QStringList targets = free[folder ? 0 : 1];
        targets.removeIf([&](const QString &target) { return folder && QString(target + QLatin1Char('/')).startsWith(path); });
        const QString target =
            !targets.isEmpty() && pick(2) == 0 ? targets.at(pick(int(targets.size()))) : freePath(tree, !folder, folder ? path : QString());
        return QStringLiteral("move \"%1\" to \"%2\"").arg(path, target);
    }

    // Makes the other device's change, or the one a report names, and says so in the report.
    void makeDeviceChange(const DeviceChange &change)
    {
        const QString operation = change.operation.isEmpty() ? anotherDevicesChange() : change.operation;
        const int status = changeAsAnotherDevice(operation);
        QString line = QStringLiteral("another device after %1 requests: %2").arg(change.after).arg(operation);
        if (status / 100 != 2) {
            ++_deviceRefusals;
            line += QStringLiteral(" (refused with %1)").arg(status);
        }
        ++_deviceChanges;
        _operations << line;
    }

    // The other device's changes in the next run: some runs of a round get one or two.
    QList<DeviceChange> nextDeviceChanges(int run, int changedRuns)
    {
        if (_replaying) {
            return _devicePlan.value(run);
        }
        if (!_anotherDevice || changedRuns >= 2 || pick(2) != 0) {
            return {};
        }
        QList<DeviceChange> changes{{1 + pick(pick(2) == 0 ? 6 : 20), {}}};
        if (pick(2) == 0) {
            changes.append(DeviceChange{changes.first().after + pick(10), {}});
        }
        return changes;
    }

    QStringList clientArguments()
    {
        QStringList arguments{"--non-interactive", "-u", "alice", "-p", "secret"};
        if (!_logDir.isEmpty()) {
            arguments << QStringLiteral("--logdebug");
        }
        return arguments << _local->path() << _fixture.server().url().toString();
    }

    enum class RunEnd { Finished, Killed, NotStarted };

    // One run of the client, killed once the server has answered killAfter requests (never
    // with 0), with the other device's changes once the server has answered as many requests
    // as each names; made counts those made. Only a client that started counts as a run;
    // result holds what it wrote, or why it did not start.
    RunEnd runClient(int killAfter, QList<DeviceChange> changes, ClientRun *result, int *made)
    {
        _fixture.state().clearRequests();
        QProcess client;
        // Conflict copies go to the server too, so that both trees must be the same.
        QProcessEnvironment environment = environmentWith({{"TANDREL_UPLOAD_CONFLICT_FILES", "1"},
                                                           {"TANDREL_TEST_CASE_PRESERVING", QByteArray()}});
        client.setProcessEnvironment(environment);
        client.start(clientPath(), clientArguments());
        client.closeWriteChannel();
        const QDeadlineTimer deadline(300000);
        if (!client.waitForStarted(int(deadline.remainingTime()))) {
            *result = { -1, {}, client.errorString().toUtf8() };
            return RunEnd::NotStarted;
        }
        ++_runs;
        while (client.state() == QProcess::Running && !client.waitForFinished(5)) {
            while (!changes.isEmpty() && _fixture.state().requests().size() >= changes.first().after) {
                makeDeviceChange(changes.takeFirst());
                ++*made;
            }
            const bool killNow = killAfter > 0 && _fixture.state().requests().size() >= killAfter;
            if (killNow || deadline.hasExpired()) {
                client.kill();
                client.waitForFinished();
                if (killNow) {
                    ++_kills;
                    keepLog(client.readAllStandardOutput(), "killed");
                    return RunEnd::Killed;
                }
                break;
            }
        }
        result->exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        result->out = client.readAllStandardOutput();
        result->err = client.readAllStandardError();
        keepLog(result->out + result->err, QByteArray::number(result->exitCode));
        return RunEnd::Finished;
    }

    void keepLog(const QByteArray &log, const QByteArray &end)
    {
        if (!_logDir.isEmpty()) {
            _runLogs << log + "\n--- the run ended: " + end + "\n";
        }
    }

    // Whether the next run is killed, and after how many requests (0: it is not).
    int nextKill(int kills)
    {
        if (_replaying) {
            return _killPlan.isEmpty() ? 0 : _killPlan.takeFirst();
        }
        return kills < 2 && pick(3) == 0 ? 1 + pick(15) : 0;
    }

    // Runs until a clean run leaves both trees equal, at most three runs that are neither
    // killed nor changed by the other device; a killed run is followed by another. The
    // problems found after the last run.
    QStringList converge()
    {
        ClientRun last;
        int kills = 0;
        int changedRuns = 0;
        for (int run = 0, finished = 0; finished < 3; ++run) {
            const int killAfter = nextKill(kills);
            int made = 0;
            const RunEnd end = runClient(killAfter, nextDeviceChanges(run, changedRuns), &last, &made);
            changedRuns += made > 0 ? 1 : 0;
            if (end == RunEnd::NotStarted) {
                return { QStringLiteral("the client did not start: ") + QString::fromUtf8(last.err) };
            }
            if (end == RunEnd::Killed) {
                ++kills;
                _operations << QStringLiteral("run killed after %1 requests").arg(killAfter);
                continue;
            }
            finished += made > 0 ? 0 : 1;
            _operations << QStringLiteral("run ended with exit code %1").arg(last.exitCode);
            if (last.exitCode == 0 && compareTrees(userEntries(root(Local)), userEntries(root(Server))).isEmpty()) {
                return {};
            }
            // A name another device held for a moment refuses the upload; it is tried again
            // once its wait is over, which the next run should not have to sit through.
            if (const int passed = passRefusedUploadsWait(_local->path(), last.transcript())) {
                _operations << QStringLiteral("the wait of %1 refused uploads passed").arg(passed);
            }
        }
        return {QStringLiteral("no convergence after three runs without a kill; the last:\n") + last.transcript()};
    }

    QStringList journalMismatches(const Tree &tree) { return Test::journalMismatches(_local->path(), tree); }

    // The checks after a round; each problem is one line.
    QStringList check()
    {
        QStringList leftovers;
        const Tree local = userEntries(root(Local), &leftovers);
        const Tree server = userEntries(root(Server), &leftovers);
        QStringList problems = compareTrees(local, server); // left: local, right: the server
        _leftovers += leftovers.size();
        for (const QString &path : std::as_const(leftovers)) {
            problems << QStringLiteral("left behind: ") + path;
        }

        QHash<QByteArray, QString> present; // version -> path
        for (const Tree *tree : {&local, &server}) {
            for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
                present.insert(it.value(), it.key());
            }
        }
        const auto describe = [](const QByteArray &version, const QString &path) {
            return QStringLiteral("%1 (\"%2\")").arg(QString::fromUtf8(version.left(version.indexOf('\n'))), path);
        };
        for (auto it = _ledger.required.cbegin(); it != _ledger.required.cend(); ++it) {
            if (!present.contains(it.key())) {
                ++_lost;
                problems << QStringLiteral("lost: ") + describe(it.key(), it.value());
            }
        }
        for (auto it = _ledger.gone.cbegin(); it != _ledger.gone.cend(); ++it) {
            if (present.contains(it.key())) {
                ++_resurrected;
                problems << QStringLiteral("came back: %1 at \"%2\"").arg(describe(it.key(), it.value()), present.value(it.key()));
            }
        }
        const QStringList journal = journalMismatches(local);
        _journalMismatches += journal.size();
        return problems + journal;
    }

    void reportFailure(int round, const QStringList &problems)
    {
        const QString text = QStringLiteral("seed %1, round %2\nthe tree before:\n  %3\noperations:\n  %4\nproblems:\n  %5")
                                 .arg(_seed)
                                 .arg(round)
                                 .arg(_treeBefore.join(QStringLiteral("\n  ")), _operations.join(QStringLiteral("\n  ")),
                                      problems.join(QStringLiteral("\n  ")));
        qWarning().noquote() << text;
        _failures << text;
        writeRunLogs(round);
    }

    void writeRunLogs(int round)
    {
        for (int run = 0; run < _runLogs.size(); ++run) {
            QFile log(QStringLiteral("%1/seed-%2-round-%3-run-%4.log").arg(_logDir).arg(_seed).arg(round).arg(run + 1));
            if (!log.open(QIODevice::WriteOnly) || log.write(_runLogs.at(run)) != _runLogs.at(run).size()) {
                qWarning() << "cannot keep the client's log" << log.fileName();
            }
        }
    }

    // After a failed round: a fresh local folder takes the server's tree as it is, so that the
    // next round starts from a known state again.
    void startOver()
    {
        _local = std::make_unique<TemporaryTree>();
        _ledger = {};
        const Tree server = userEntries(root(Server));
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/'))) {
                _ledger.required.insert(it.value(), it.key());
            }
        }
    }

    void startRound()
    {
        _operations.clear();
        _touched.clear();
        _runLogs.clear();
        _treeBefore = describeTree(userEntries(root(Server)));
    }

    void playRound(int round)
    {
        startRound();
        const int count = round == 0 ? 12 : 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            if (!(round == 0 ? createFile(Server, userEntries(root(Server))) : operate())) {
                reportFailure(round, {QStringLiteral("the operation itself failed")});
                startOver();
                return;
            }
        }
        finishRound(round);
    }

    // After a round's operations: runs until the trees converge, then the checks. The other
    // device's changes during the runs join the round's server side.
    bool finishRound(int round)
    {
        QStringList problems = converge();
        _ledger.endRound();
        problems += check();
        if (problems.isEmpty()) {
            ++_converged;
            return true;
        }
        reportFailure(round, problems);
        startOver();
        return false;
    }

    // The tree of a report on the server: folders, and files holding their version's first line.
    bool writeReportedTree(const QStringList &lines)
    {
        static const QRegularExpression filePattern(QStringLiteral("^(.*): (version (\\d+) .*)$"));
        for (const QString &line : lines) {
            if (line.endsWith(QLatin1Char('/'))) {
                if (!QDir(root(Server)).mkpath(line)) {
                    return false;
                }
                continue;
            }
            const QRegularExpressionMatch match = filePattern.match(line);
            if (!match.hasMatch()) {
                return false;
            }
            const QByteArray version = match.captured(2).toUtf8() + '\n';
            _writes = qMax(_writes, match.captured(3).toInt());
            _ledger.required.insert(version, match.captured(1));
            if (!write(Server, match.captured(1), version)) {
                return false;
            }
        }
        return true;
    }

    // One operation as a report gives it, or one run: its kill joins the plan, and so does a
    // change of the other device, for the run it came in.
    bool replay(const QString &operation)
    {
        static const QRegularExpression runPattern(
            QStringLiteral("^run (?:killed after (\\d+) requests|ended with exit code -?\\d+)$"));
        const QRegularExpressionMatch run = runPattern.match(operation);
        if (run.hasMatch()) {
            _killPlan << run.captured(1).toInt();
            return true;
        }
        if (QRegularExpression(QStringLiteral("^the wait of \\d+ refused uploads passed$")).match(operation).hasMatch()) {
            return true; // passed again wherever a run refuses one
        }
        static const QRegularExpression devicePattern(
            QStringLiteral("^another device after (\\d+) requests: (.*?)(?: \\(refused with -?\\d+\\))?$"));
        const QRegularExpressionMatch change = devicePattern.match(operation);
        if (change.hasMatch()) {
            _devicePlan.resize(qMax(_devicePlan.size(), _killPlan.size() + 1));
            _devicePlan[_killPlan.size()] << DeviceChange{change.captured(1).toInt(), change.captured(2)};
            return true;
        }
        if (operation.endsWith(QLatin1String(" keeping size and time"))) {
            return replayKeepingSizeAndTime(operation);
        }
        static const QRegularExpression pattern(QStringLiteral(
            "^(local|server): (create file|create folder|edit|delete|move) \"([^\"]*)\"(?: to \"([^\"]*)\")?$"));
        const QRegularExpressionMatch match = pattern.match(operation);
        if (!match.hasMatch()) {
            return false;
        }
        const Side side = match.captured(1) == QLatin1String("local") ? Local : Server;
        const QString kind = match.captured(2);
        const QString path = match.captured(3);
        const Tree tree = userEntries(root(side));
        if (kind == QLatin1String("create file")) {
            return createFileAt(side, path);
        }
        if (kind == QLatin1String("create folder")) {
            return createFolderAt(side, path.chopped(1));
        }
        if (kind == QLatin1String("edit")) {
            return edit(side, tree, path);
        }
        if (kind == QLatin1String("delete")) {
            return remove(side, tree, path);
        }
        return moveTo(side, tree, path, match.captured(4));
    }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.database.info=false"));
        _logDir = qEnvironmentVariable("TDC_RANDOM_LOG_DIR");
        _anotherDevice = qEnvironmentVariable("TDC_RANDOM_ANOTHER_DEVICE") != QLatin1String("0");
    }

    void testRandomRounds()
    {
        bool seeded = false;
        _seed = qEnvironmentVariableIntValue("TDC_RANDOM_SEED", &seeded);
        if (!seeded) {
            _seed = 20261216;
        }
        const int rounds = qEnvironmentVariableIsSet("TDC_RANDOM_ROUNDS") ? qEnvironmentVariableIntValue("TDC_RANDOM_ROUNDS") : 12;
        _random.seed(_seed);
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _local = std::make_unique<TemporaryTree>();

        for (int round = 0; round < rounds; ++round) {
            playRound(round);
        }
        const QString summary = QStringLiteral("seed %1: %2 rounds, %3 runs, %4 kills, %10 changes by another device (%11 "
                                               "refused), %5 rounds converged, %6 versions lost, %7 came back, %8 files "
                                               "left behind, %9 journal mismatches")
                                    .arg(_seed)
                                    .arg(rounds)
                                    .arg(_runs)
                                    .arg(_kills)
                                    .arg(_converged)
                                    .arg(_lost)
                                    .arg(_resurrected)
                                    .arg(_leftovers)
                                    .arg(_journalMismatches)
                                    .arg(_deviceChanges)
                                    .arg(_deviceRefusals);
        qInfo().noquote() << summary;
        QVERIFY2(_failures.isEmpty(), qPrintable(summary + QLatin1Char('\n') + _failures.join(QLatin1Char('\n'))));
    }

    // Rounds with several devices of this client (TDC_RANDOM_DEVICES, 2 or 3, 3 by default)
    // on one account; a few in CI, longer runs with TDC_RANDOM_SEED and TDC_RANDOM_ROUNDS.
    void testRandomDevices()
    {
        bool seeded = false;
        quint32 seed = qEnvironmentVariableIntValue("TDC_RANDOM_SEED", &seeded);
        seed = seeded ? seed : 20261229;
        const int rounds
            = qEnvironmentVariableIsSet("TDC_RANDOM_ROUNDS") ? qEnvironmentVariableIntValue("TDC_RANDOM_ROUNDS") : 4;
        const int devices
            = qEnvironmentVariableIsSet("TDC_RANDOM_DEVICES") ? qEnvironmentVariableIntValue("TDC_RANDOM_DEVICES") : 3;
        QVERIFY2(devices >= 2 && devices <= 3, "TDC_RANDOM_DEVICES takes 2 or 3");
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        RandomDevices play(_fixture, devices, _logDir);
        play.playRounds(seed, rounds);
        qInfo().noquote() << play.summary();
        QVERIFY2(play.failures().isEmpty(),
            qPrintable(play.summary() + QLatin1Char('\n') + play.failures().join(QLatin1Char('\n'))));
    }

    // Rounds that failed once, kept with the kills of the failing runs: each file of
    // "randomsync/" holds a round's failure report. TDC_RANDOM_REPLAY names another report
    // (the test's output will do) to replay instead, and TDC_RANDOM_KILLS other kills
    // ("5,0,9": the first run once the server answered 5 requests, the second not, the third
    // after 9; the runs after those are not killed).
    void replayRound_data()
    {
        QTest::addColumn<QString>("reportFile");
        const QString report = qEnvironmentVariable("TDC_RANDOM_REPLAY");
        if (!report.isEmpty()) {
            QTest::newRow(qPrintable(QFileInfo(report).fileName())) << report;
            return;
        }
        // CTest names the test's source folder; started by hand, the folder is looked for beside
        // the source file as the build names it (from the build folder) and beside the program.
        const QString sourceDir = qEnvironmentVariable("TDC_TEST_SOURCE_DIR");
        const QString keptPath = sourceDir.isEmpty() ? QFINDTESTDATA("randomsync") : sourceDir + QStringLiteral("/randomsync");
        if (keptPath.isEmpty()) {
            QSKIP("No kept rounds found: set TDC_TEST_SOURCE_DIR to test/cmd, or TDC_RANDOM_REPLAY to a report");
        }
        // Those of several devices are in "randomsync/devices/".
        const QDir kept(keptPath);
        QStringList files = kept.entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(kept.path()));
        for (const QString &name : QDir(kept.filePath(QStringLiteral("devices")))
                                       .entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name)) {
            files << QStringLiteral("devices/") + name;
        }
        for (const QString &name : files) {
            QTest::newRow(qPrintable(name)) << kept.filePath(name);
        }
    }
    void replayRound()
    {
        QFETCH(QString, reportFile);
        QFile file(reportFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QString text = QString::fromUtf8(file.readAll());
        if (RandomDevices::isDevicesReport(text)) {
            QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
            const int devices = QRegularExpression(QStringLiteral(", (\\d+) devices")).match(text).captured(1).toInt();
            RandomDevices play(_fixture, devices, _logDir);
            QVERIFY2(play.replay(text), qPrintable(play.failures().join(QLatin1Char('\n'))));
            return;
        }
        const QStringList report = text.split(QLatin1Char('\n'));
        const QStringList treeLines = reportSection(report, QStringLiteral("the tree before:"));
        const QStringList operations = reportSection(report, QStringLiteral("operations:"));
        QVERIFY2(!treeLines.isEmpty() && !operations.isEmpty(), "the file holds no failure report");
        const QRegularExpressionMatch round = QRegularExpression(QStringLiteral("seed (\\d+), round (\\d+)")).match(text);
        _seed = round.captured(1).toUInt();
        _replaying = true;
        _killPlan.clear();
        _devicePlan.clear();
        _failures.clear();
        _ledger = {};
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _local = std::make_unique<TemporaryTree>();

        startRound();
        QVERIFY(writeReportedTree(treeLines));
        QVERIFY2(finishRound(0), qPrintable(_failures.join(QLatin1Char('\n'))));

        startRound();
        for (const QString &operation : operations) {
            QVERIFY2(replay(operation), qPrintable(QStringLiteral("cannot replay: ") + operation));
        }
        if (qEnvironmentVariableIsSet("TDC_RANDOM_KILLS")) {
            _killPlan.clear();
            for (const QString &kill : qEnvironmentVariable("TDC_RANDOM_KILLS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                _killPlan << kill.toInt();
            }
        }
        const bool converged = finishRound(round.captured(2).toInt());
        if (converged) {
            writeRunLogs(round.captured(2).toInt()); // to compare with those of a failure
        }
        QVERIFY2(converged, qPrintable(_failures.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestRandomSync)
#include "tst_randomsync.moc"
