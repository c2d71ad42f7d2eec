/*
 * Cleans a user's exclude list that holds a copy of the system list, leaving only the lines that
 * are the user's own. The list in force and two lists from the application's resources form the
 * set of system lines; the user's file is compared with them and rewritten only when it counts as
 * a copy. Comparisons use trimmed lines, while the text written back comes from the untrimmed
 * ones.
 */
#include "userexcludelist.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>

namespace TDC {

Q_LOGGING_CATEGORY(lcUserExcludeList, "cirrane.sync.configfile.userexcludelist", QtInfoMsg)

namespace {

// The lines of a file as the exclude list reader sees them: surrounding white space removed.
QList<QByteArray> trimmedLines(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives no lines; with no list in force, isCopy() can recognise a
    // copy only by its opening comment.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray &line : lines) {
        line = line.trimmed();
    }
    return lines;
}

bool isComment(const QByteArray &line)
{
    return line.startsWith('#');
}

// Every line the system lists of this and earlier versions shipped, and those of the list in force.
QSet<QByteArray> systemLines(const QList<QByteArray> &inForce)
{
    QSet<QByteArray> lines(inForce.cbegin(), inForce.cend());
    for (const auto *shipped : { ":/excludes/sync-exclude.lst", ":/excludes/earlier-sync-exclude.lst" }) {
        const QList<QByteArray> shippedLines = trimmedLines(QString::fromLatin1(shipped));
        lines.unite(QSet<QByteArray>(shippedLines.cbegin(), shippedLines.cend()));
    }
    lines.remove(QByteArray());
    return lines;
}

// Either of two signs marks a copy: the first non-blank line is a comment known from a system
// list, or all patterns in force are present. With *.tmp and *.bak in force, a list holding only
// *.tmp fails the second test. That test also fails when no pattern is in force, since otherwise
// any list would pass it.
bool isCopy(const QList<QByteArray> &lines, const QSet<QByteArray> &system, const QList<QByteArray> &inForce)
{
    const auto first
        = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) { return !line.isEmpty(); });
    if (first != lines.cend() && isComment(*first) && system.contains(*first)) {
        return true;
    }
    const QSet<QByteArray> held(lines.cbegin(), lines.cend());
    bool anyPattern = false;
    for (const QByteArray &line : inForce) {
        if (!line.isEmpty() && !isComment(line)) {
            anyPattern = true;
            if (!held.contains(line)) {
                return false;
            }
        }
    }
    return anyPattern;
}

// The user's lines in their order. A blank line is kept only between two of them, and a
// version directive goes with the system line it governed.
QByteArray userLines(
    const QList<QByteArray> &original, const QList<QByteArray> &trimmed, const QSet<QByteArray> &system)
{
    QList<QByteArray> kept;
    bool blankBefore = false;
    // With *.tmp as a system line, the lines *.tmp, blank, mine, blank, blank, other become mine,
    // blank, other.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i].isEmpty()) {
            blankBefore = !kept.isEmpty();
        } else if (system.contains(trimmed[i])) {
            if (!kept.isEmpty() && kept.last().trimmed().startsWith("#!version")) {
                kept.removeLast();
            }
        } else {
            if (blankBefore) {
                kept.append(QByteArray());
            }
            kept.append(original[i]);
            blankBefore = false;
        }
    }
    QByteArray contents;
    for (const QByteArray &line : std::as_const(kept)) {
        contents += line + '\n';
    }
    return contents;
}

} // namespace

bool UserExcludeList::removeSystemLines(const QString &userList, const QString &systemList)
{
    QFile file(userList);
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    QList<QByteArray> original = file.readAll().split('\n');
    file.close();
    QList<QByteArray> trimmed = original;
    for (qsizetype i = 0; i < original.size(); ++i) {
        // Only the carriage return is dropped from the original; other white space around a user's
        // line survives, and the file is written back with plain newlines.
        if (original[i].endsWith('\r')) {
            original[i].chop(1);
        }
        trimmed[i] = original[i].trimmed();
    }
    const QList<QByteArray> inForce = trimmedLines(systemList);
    const QSet<QByteArray> system = systemLines(inForce);
    if (!isCopy(trimmed, system, inForce)) {
        return true;
    }

    // QSaveFile replaces the list only on commit(), so after a failed open or write the user's
    // file still has its old contents.
    QSaveFile rewritten(userList);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(userLines(original, trimmed, system)) < 0
        || !rewritten.commit()) {
        qCWarning(lcUserExcludeList) << "Could not remove the system list's lines from the user's list" << userList
                                     << rewritten.errorString();
        return false;
    }
    qCInfo(lcUserExcludeList) << "Removed the system list's lines from the user's list" << userList
                              << "; the system list" << systemList << "applies besides";
    return true;
}

} // namespace TDC
