#pragma once

// Statistics the benchmarks share.

#include <QList>

#include <algorithm>

namespace TDC::Bench {

// The middle value of a non-empty list (the upper one of an even count).
template <typename T>
T median(QList<T> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace TDC::Bench
