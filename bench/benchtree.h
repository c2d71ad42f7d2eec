#pragma once

// The tree the large-tree benchmarks share: <top> top-level folders of <sub> subfolders
// each, <files> small files in every folder, all with one fixed modification time.

#include <QStringList>

namespace TDC::Bench {

constexpr qint64 treeModtime = 1700000000;

struct TreeShape
{
    int top = 50;
    int sub = 99;
    int files = 20;
};

// The folders of the tree, relative, parents first.
QStringList treeFolders(const TreeShape &shape);

// Writes the tree below root (which ends with "/"); false when a file or folder cannot
// be made.
bool buildTree(const QString &root, const TreeShape &shape);

} // namespace TDC::Bench
