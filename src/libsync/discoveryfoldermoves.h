#pragma once

#include "tandrelsynclib.h"

#include <QHash>
#include <QString>

namespace TDC {

// The folder moves one discovery run found on either side, as a tree of where each folder
// went: two sides can move folders into each other, and only part of such a cycle of
// moves can be done. A move that would close a cycle is not taken (movesIntoItself).
class TANDREL_SYNC_EXPORT DiscoveryFolderMoves
{
public:
    // The folder at journal path folder moved into the folder at journal path into.
    void noteFolderMove(const QString &folder, const QString &into);
    // Whether the folder at journal path folder, moved into the folder at journal path into,
    // would end up inside itself after the folder moves found so far.
    bool movesIntoItself(const QString &folder, const QString &into) const;

private:
    // Each folder moved, by journal path, with the journal path of the folder it went into.
    QHash<QString, QString> _folderMoveParents;
};

} // namespace TDC
