#pragma once

#include <QMap>
#include <QRandomGenerator>
#include <QStringList>

namespace TDC::Test {

// The trees of the random sync rounds, as treeContents() gives them: folders end in "/".
using Tree = QMap<QString, QByteArray>;

// The journal's own files (".sync_*.db" and its aside files).
bool isJournalFile(const QString &name);
// The last component of a path, without a folder's "/".
QString nameOf(const QString &path);

// The files (folders false) or the folders of a tree.
QStringList entries(const Tree &tree, bool folders);
// The files of a path and all below it (a folder's path ends in "/").
Tree filesAt(const Tree &tree, const QString &path);
// The lines below a title of a failure report, without their indent.
QStringList reportSection(const QStringList &report, const QString &title);

// The user's entries of a tree, and apart from them the names starting with "." that the
// client left (download temporary files and the like); the journal's files go to neither.
Tree userEntries(const QString &root, QStringList *leftovers = nullptr);

// A random name from a mixed alphabet: spaces, composed and decomposed accents, letter case
// variants, CJK, emoji and long non-ASCII runs; a file's mostly with an extension.
QString randomName(QRandomGenerator &random, bool file);

// Whether the last component of path carries a conflict or case-clash tag twice, the same
// user and time with or without a counter.
bool repeatsAConflictTag(const QString &path);

// Each entry of a tree with the first line of a file's version, as a report shows it.
QStringList describeTree(const Tree &tree);

// What the journal of the synced folder at root records differently from tree: one line a
// mismatch.
QStringList journalMismatches(const QString &root, const Tree &tree);

// Lets the wait pass of each upload that the run's transcript reports refused by the server
// with nothing at its name, as it would before a user's later sync: its blacklist entry's last
// try moves back by its wait. The number of such uploads.
int passRefusedUploadsWait(const QString &root, const QString &transcript);

} // namespace TDC::Test
