#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace TDC {
class SyncJournalDb;
}

namespace TDC::Test {

// Local changes that keep the size and the modification second of every file they touch:
// edits in place with the time put back, renames over files, swaps, rotations and chains
// of renames, of files and of folders. Every file of a case has the same size and the
// modification time sameSecond(); a sync must bring each content to its new name.
struct SameSecondCase
{
    const char *name;
    QMap<QString, QByteArray> before; // the synced tree: relative file paths and contents
    // Applied in order to the local folder, one a line: "mv FROM TO" (rename, over a file),
    // "rm PATH" (a file or a whole folder), "put PATH CONTENTS" (written in place, or
    // created, with the time put back), "cp FROM TO" (a copy with the same time).
    QStringList steps;
    QMap<QString, QByteArray> after; // the tree on both sides once synced
};

QList<SameSecondCase> sameSecondCases();
QDateTime sameSecond();

// The names each case runs with: plain and non-ASCII, each at the top and deep.
struct CasePlace
{
    QString label;
    QString prefix; // put before each path of the case
};
QList<CasePlace> casePlaces();

// The case's files below the place, with every folder above them ("/"-terminated, as
// treeContents() gives them).
QMap<QString, QByteArray> placedTree(const QMap<QString, QByteArray> &files, const QString &prefix);
// Writes the case's files below root at the place, each with the time sameSecond().
bool writeCaseTree(const QString &root, const QMap<QString, QByteArray> &files, const QString &prefix);
// Applies the steps below root at the place; false with why set on the first failure.
bool applySteps(const QString &root, const QStringList &steps, const QString &prefix, QString *why);

// How the journal's records differ from the local tree below root: a line for every record
// without its entry, entry without its record, and file whose size, modification second,
// inode or content (checksum) is not what its record says. Journal files left out.
QStringList journalMismatches(SyncJournalDb &journal, const QString &root);

} // namespace TDC::Test
