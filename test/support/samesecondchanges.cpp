/*
 * Supplies file changes that size and modification second cannot reveal, and checks a journal
 * against the disk afterwards. A test takes a case and a place, writes the starting tree with
 * writeCaseTree(), changes it with applySteps() and compares the outcome with placedTree() of the
 * expected files. The same prefix has to be passed to all three, since it becomes part of every
 * path. journalMismatches() works separately from the cases: it compares each record with its
 * entry on disk, then looks for entries that have no record.
 */
#include "samesecondchanges.h"

#include "checksums.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace TDC::Test {

namespace {

// Every file of a case has this size.
const QByteArray alpha = "alpha-0001";
// All four contents are ten bytes long. The "put" steps in sameSecondCases() spell them out as
// literals, so a changed constant must be changed there too.
const QByteArray bravo = "bravo-0002";
const QByteArray delta = "delta-0003";
const QByteArray gamma = "gamma-0004";

bool putTime(const QString &path)
{
    // Access and modification time both get whole seconds with zero nanoseconds, so even a
    // comparison finer than a second sees no difference between files.
    const struct timespec times[2] = {{time_t(sameSecond().toSecsSinceEpoch()), 0},
                                      {time_t(sameSecond().toSecsSinceEpoch()), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes over the file's bytes without replacing it (its inode stays), or creates it.
bool putInPlace(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // ReadWrite creates a missing file but does not truncate an existing one. The resize cuts off
    // what a longer old content would leave behind the new bytes.
    if (!file.open(QIODevice::ReadWrite) || file.write(contents) != contents.size() || !file.resize(contents.size())) {
        return false;
    }
    // Closing flushes the buffered bytes. If that happened after putTime(), the late write would
    // move the modification time again.
    file.close();
    return putTime(path);
}

bool remove(const QString &path)
{
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

bool applyStep(const QString &root, const QString &step, const QString &prefix)
{
    const QStringList words = step.split(QLatin1Char(' '));
    // The prefix is added after the step was split, so it may contain spaces, as most places do.
    // Paths and contents within a step may not: an extra word fails the size checks below.
    const auto at = [&](qsizetype i) -> QString { return root + QLatin1Char('/') + prefix + words.at(i); };
    const QString &verb = words.first();
    if (verb == QLatin1String("mv") && words.size() == 3) {
        // rename() replaces an existing target file, which QFile::rename() refuses to do. The
        // moved file keeps its inode and times, so no putTime() is needed.
        return ::rename(QFile::encodeName(at(1)).constData(), QFile::encodeName(at(2)).constData()) == 0;
    }
    if (verb == QLatin1String("rm") && words.size() == 2) {
        return remove(at(1));
    }
    if (verb == QLatin1String("put") && words.size() == 3) {
        return putInPlace(at(1), words.at(2).toUtf8());
    }
    if (verb == QLatin1String("cp") && words.size() == 3) {
        // A copy is a new file with its own inode and the current time, so the time is put back.
        // In "restored from a copy" the inode is therefore all that tells the new a.txt from the
        // old one by size, second, inode or content.
        return QFile::copy(at(1), at(2)) && putTime(at(2));
    }
    return false;
}

QString fileMismatch(const SyncJournalFileRecord &record, const QString &path)
{
    struct stat sb;
    if (::lstat(QFile::encodeName(path).constData(), &sb) != 0) {
        return QStringLiteral("no entry for the record");
    }
    // Size, time, inode and checksum are compared for non-folders only, so a differing type ends
    // the check here.
    if (record.isDirectory() != S_ISDIR(sb.st_mode)) {
        return QStringLiteral("type differs");
    }
    if (record.isDirectory()) {
        return {};
    }
    QStringList differences;
    if (record._fileSize != sb.st_size) {
        differences << QStringLiteral("size %1, file %2").arg(record._fileSize).arg(qint64(sb.st_size));
    }
    if (record._modtime != sb.st_mtim.tv_sec) {
        differences << QStringLiteral("modtime %1, file %2").arg(record._modtime).arg(qint64(sb.st_mtim.tv_sec));
    }
    // The record is compared with the low 48 bits of the inode number: an inode of 2^48 + 5 has to
    // be recorded as 5. The message shows the full number from the disk.
    if (record._inode != (quint64(sb.st_ino) & ((quint64(1) << 48) - 1))) {
        differences << QStringLiteral("inode %1, file %2").arg(record._inode).arg(quint64(sb.st_ino));
    }
    if (record._checksumHeader.isEmpty()) {
        differences << QStringLiteral("no checksum");
    } else {
        // The content is hashed with the algorithm that the record's own header names, so records
        // with different checksum types can be checked alike.
        const auto type = parseChecksumHeaderType(record._checksumHeader);
        const auto content = makeChecksumHeader(type, ComputeChecksum::computeNowOnFile(path, type));
        if (content != record._checksumHeader) {
            differences << QStringLiteral("checksum %1, file %2")
                               .arg(QString::fromLatin1(record._checksumHeader), QString::fromLatin1(content));
        }
    }
    return differences.join(QStringLiteral("; "));
}

} // namespace

QDateTime sameSecond()
{
    return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
}

QList<SameSecondCase> sameSecondCases()
{
    return {
        {"edited in place", {{"a.txt", alpha}}, {"put a.txt bravo-0002"}, {{"a.txt", bravo}}},
        {"restored from a copy", {{"a.txt", alpha}}, {"cp a.txt a.bak", "rm a.txt", "mv a.bak a.txt"}, {{"a.txt", alpha}}},
        {"renamed over a file", {{"a.txt", alpha}, {"b.txt", bravo}}, {"mv a.txt b.txt"}, {{"b.txt", alpha}}},
        {"swapped", {{"a.txt", alpha}, {"b.txt", bravo}}, {"mv a.txt t.txt", "mv b.txt a.txt", "mv t.txt b.txt"},
         {{"a.txt", bravo}, {"b.txt", alpha}}},
        {"rotated",
         {{"log", alpha}, {"log.1", bravo}, {"log.2", delta}},
         {"mv log.1 log.2", "mv log log.1", "put log gamma-0004"},
         {{"log", gamma}, {"log.1", alpha}, {"log.2", bravo}}},
        {"chain of renames", {{"a.txt", alpha}, {"b.txt", bravo}}, {"mv b.txt c.txt", "mv a.txt b.txt"},
         {{"b.txt", alpha}, {"c.txt", bravo}}},
        {"folders swapped", {{"A/x.txt", alpha}, {"B/x.txt", bravo}}, {"mv A T", "mv B A", "mv T B"},
         {{"A/x.txt", bravo}, {"B/x.txt", alpha}}},
        {"folder renamed over a folder", {{"A/x.txt", alpha}, {"B/x.txt", bravo}}, {"rm B", "mv A B"},
         {{"B/x.txt", alpha}}},
    };
}

QList<CasePlace> casePlaces()
{
    // Each pair is a label and the text put before a path. The composed and decomposed names look
    // the same but differ in their bytes: U+00E9 is one code point, "e" with U+0301 is two.
    const std::pair<const char *, QString> names[] = {
        {"plain", QString()},
        {"\u00dcbersicht", QStringLiteral("\u00dcbersicht ")},
        {"\u65e5\u672c\u8a9e", QStringLiteral("\u65e5\u672c\u8a9e ")},
        {"\u00e9t\u00e9 composed", QStringLiteral("\u00e9t\u00e9 ")},
        {"\u00e9t\u00e9 decomposed", QStringLiteral("e\u0301te\u0301 ")},
        {"\U0001F389", QStringLiteral("\U0001F389 ")},
    };
    QList<CasePlace> places;
    for (const auto &[label, name] : names) {
        places.append({QStringLiteral("%1, top").arg(QString::fromUtf8(label)), name});
        places.append({QStringLiteral("%1, deep").arg(QString::fromUtf8(label)),
                       QStringLiteral("deep/") + name + QStringLiteral("er/") + name});
    }
    return places;
}

QMap<QString, QByteArray> placedTree(const QMap<QString, QByteArray> &files, const QString &prefix)
{
    QMap<QString, QByteArray> tree;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = prefix + it.key();
        tree.insert(path, it.value());
        // For "deep/er/a.txt" the slashes at 4 and 7 add "deep/" and "deep/er/"; then indexOf()
        // returns -1 and the loop ends. Folders shared by several files are inserted again under
        // the same key, which changes nothing.
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            tree.insert(path.left(slash + 1), QByteArray());
        }
    }
    return tree;
}

bool writeCaseTree(const QString &root, const QMap<QString, QByteArray> &files, const QString &prefix)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(root, prefix + it.key(), it.value()) || !putTime(root + QLatin1Char('/') + prefix + it.key())) {
            return false;
        }
    }
    return true;
}

bool applySteps(const QString &root, const QStringList &steps, const QString &prefix, QString *why)
{
    for (const QString &step : steps) {
        // Steps build on each other, so the first failure stops the run. Those already applied are
        // not undone.
        if (!applyStep(root, step, prefix)) {
            *why = QStringLiteral("could not apply: ") + step;
            return false;
        }
    }
    return true;
}

QStringList journalMismatches(SyncJournalDb &journal, const QString &root)
{
    QStringList lines;
    QSet<QString> recorded;
    const bool read = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        recorded.insert(path);
        const QString mismatch = fileMismatch(record, root + QLatin1Char('/') + path);
        if (!mismatch.isEmpty()) {
            lines << path + QStringLiteral(": ") + mismatch;
        }
    });
    if (!read) {
        // Lines gathered before the read failed are dropped, as an incomplete set of records would
        // report entries as missing.
        return {QStringLiteral("the journal cannot be read")};
    }
    const auto tree = treeContents(root);
    for (auto it = tree.keyBegin(); it != tree.keyEnd(); ++it) {
        QString path = *it;
        if (path.startsWith(QLatin1String(".sync_"))) {
            continue;
        }
        if (path.endsWith(QLatin1Char('/'))) {
            // treeContents() ends folders with "/", while the lookup needs the form that record
            // paths have.
            path.chop(1);
        }
        if (!recorded.contains(path)) {
            lines << path + QStringLiteral(": no record");
        }
    }
    return lines;
}

} // namespace TDC::Test
