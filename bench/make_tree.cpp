// Writes the large-tree benchmarks' tree (<top> x 99 subfolders x 50 files) below a folder,
// for the benchmarks run as scripts: bench_make_tree <folder> <top>
#include "benchtree.h"

#include <QByteArray>

#include <cstdio>

int main(int argc, char **argv)
{
    const int top = argc == 3 ? QByteArray(argv[2]).toInt() : 0;
    if (top <= 0) {
        std::fprintf(stderr, "usage: %s <folder> <top>\n", argv[0]);
        return 2;
    }
    QString root = QString::fromLocal8Bit(argv[1]);
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    if (!TDC::Bench::buildTree(root, TDC::Bench::TreeShape{top, 99, 50})) {
        std::fprintf(stderr, "cannot write the tree below %s\n", argv[1]);
        return 1;
    }
    return 0;
}
