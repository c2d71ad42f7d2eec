#include "discoveryfoldermoves.h"

#include <QSet>

namespace TDC {

void DiscoveryFolderMoves::noteFolderMove(const QString &folder, const QString &into)
{
    _folderMoveParents.insert(folder, into);
}

bool DiscoveryFolderMoves::movesIntoItself(const QString &folder, const QString &into) const
{
    // Walk up from into to the top, through the folder each moved folder went into.
    QSet<QString> seen;
    for (QString node = into; !node.isEmpty() && !seen.contains(node);) {
        if (node == folder || (node.startsWith(folder) && node.at(folder.size()) == QLatin1Char('/'))) {
            return true;
        }
        seen.insert(node);
        const auto moved = _folderMoveParents.constFind(node);
        node = moved != _folderMoveParents.constEnd() ? *moved : node.left(qMax<qsizetype>(node.lastIndexOf(QLatin1Char('/')), 0));
    }
    return false;
}

} // namespace TDC
