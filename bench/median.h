#pragma once

#include <QList>

#include <algorithm>

// The median of a benchmark's repeated timings (the upper one of an even count).
inline qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
