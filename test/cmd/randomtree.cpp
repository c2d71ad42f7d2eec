#include "randomtree.h"

#include "syncjournaldb.h"
#include "testutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace TDC::Test {

bool isJournalFile(const QString &name)
{
    return name.startsWith(QLatin1String(".sync_")) && name.contains(QLatin1String(".db"));
}

QString nameOf(const QString &path)
{
    const QString bare = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    return bare.mid(bare.lastIndexOf(QLatin1Char('/')) + 1);
}

QStringList entries(const Tree &tree, bool folders)
{
    QStringList result;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')) == folders) {
            result.append(it.key());
        }
    }
    return result;
}

Tree filesAt(const Tree &tree, const QString &path)
{
    Tree files;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if ((it.key() == path || (path.endsWith(QLatin1Char('/')) && it.key().startsWith(path)))
            && !it.key().endsWith(QLatin1Char('/'))) {
            files.insert(it.key(), it.value());
        }
    }
    return files;
}

QStringList reportSection(const QStringList &report, const QString &title)
{
    QStringList lines;
    const qsizetype start = report.indexOf(title);
    for (qsizetype i = start + 1; start >= 0 && i < report.size() && report.at(i).startsWith(QLatin1String("  "));
         ++i) {
        lines << report.at(i).mid(2);
    }
    return lines;
}

Tree userEntries(const QString &root, QStringList *leftovers)
{
    Tree tree = treeContents(root);
    tree.removeIf([&](const auto &entry) {
        const QString name = nameOf(entry.key());
        if (!name.startsWith(QLatin1Char('.'))) {
            return false;
        }
        if (leftovers && !isJournalFile(name)) {
            leftovers->append(entry.key());
        }
        return true;
    });
    return tree;
}

QString randomName(QRandomGenerator &random, bool file)
{
    // Letter case variants are distinct names where the file system tells case apart, as here.
    static const QStringList namePieces {
        QStringLiteral("a"),
        QStringLiteral("B"),
        QStringLiteral("doc"),
        QStringLiteral("Doc"),
        QStringLiteral("x y"),
        QStringLiteral("Übersicht"),
        QString::fromUtf8("\u00fcbersicht"),
        QString::fromUtf8("\u00e9t\u00e9"), // composed
        QString::fromUtf8("e\u0301te\u0301"), // decomposed
        QString::fromUtf8("\u00c9T\u00c9"),
        QStringLiteral("日本語"),
        QStringLiteral("🎉"),
        QStringLiteral("Straße"),
    };
    const auto pick = [&](int count) { return int(random.bounded(count)); };
    QString name = namePieces.at(pick(namePieces.size()));
    if (pick(3) == 0) {
        name += QLatin1Char(' ') + namePieces.at(pick(namePieces.size()));
    }
    if (pick(8) == 0) {
        name += QStringLiteral("長").repeated(10 + pick(40)); // up to 150 bytes of UTF-8
    }
    if (file && pick(3) != 0) {
        name += pick(2) ? QStringLiteral(".txt") : QStringLiteral(".md");
    }
    return name;
}

bool repeatsAConflictTag(const QString &path)
{
    static const QRegularExpression tag(QStringLiteral(
        "\\((conflicted copy|case clash from) ([^)]* )?[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{6}( [0-9]+)?\\)"));
    QStringList tags;
    for (const QRegularExpressionMatch &match : tag.globalMatch(nameOf(path))) {
        tags << match.captured(0).chopped(match.capturedLength(3) + 1);
    }
    return tags.removeDuplicates() > 0;
}

QStringList describeTree(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        lines << (it.key().endsWith(QLatin1Char('/'))
                ? it.key()
                : it.key() + QLatin1String(": ") + QString::fromUtf8(it.value().left(it.value().indexOf('\n'))));
    }
    return lines;
}

namespace {

QString journalPath(const QString &root)
{
    const QStringList journals = QDir(root).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden);
    return journals.size() == 1 ? root + QLatin1Char('/') + journals.first() : QString();
}

} // namespace

int passRefusedUploadsWait(const QString &root, const QString &transcript)
{
    // The message as the client's log quotes it, its quotes escaped, or as it prints it.
    static const QRegularExpression refused(
        QStringLiteral("The server refused the upload of \\\\?\"(.+?)\\\\?\" \\(HTTP 412\\) though it holds no file"));
    const QString path = journalPath(root);
    int passed = 0;
    if (path.isEmpty()) {
        return passed;
    }
    SyncJournalDb journal(path);
    for (const QRegularExpressionMatch &match : refused.globalMatch(transcript)) {
        SyncJournalErrorBlacklistRecord entry = journal.errorBlacklistEntry(match.captured(1));
        if (entry.isValid()) {
            entry._lastTryTime -= entry._ignoreDuration;
            journal.setErrorBlacklistEntry(entry);
            ++passed;
        }
    }
    journal.close();
    return passed;
}

QStringList journalMismatches(const QString &root, const Tree &tree)
{
    const QString path = journalPath(root);
    if (path.isEmpty()) {
        return { QStringLiteral("not one journal found") };
    }
    QSet<QString> recorded;
    QStringList lines;
    SyncJournalDb journal(path);
    if (!journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
            recorded.insert(record.path() + (record.isDirectory() ? QStringLiteral("/") : QString()));
            // Without its checksum a record's file counts as unchanged on its inode alone.
            if (!record.isDirectory() && record._checksumHeader.isEmpty()) {
                lines << QStringLiteral("no checksum in the journal: ") + record.path();
            }
        })) {
        return { QStringLiteral("the journal cannot be read") };
    }
    journal.close();
    for (const QString &path : tree.keys()) {
        if (!recorded.remove(path)) {
            lines << QStringLiteral("not in the journal: ") + path;
        }
    }
    for (const QString &path : std::as_const(recorded)) {
        lines << QStringLiteral("in the journal only: ") + path;
    }
    return lines;
}

} // namespace TDC::Test
