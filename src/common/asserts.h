#pragma once

#include <QtCore/QtGlobal>

#include <cstdlib>

// ASSERT(cond [, message]): a soft assertion. A failed one logs "ASSERT: " with the
// condition, file and line at critical level and execution continues.
// ENFORCE(cond [, message]): a failed one logs "ENFORCE: " the same way and aborts.

#define TDC_ASSERT_IMPL(kind, cond, message)                                                         \
    qCritical("%s: \"%s\" in file %s, line %d%s%s", kind, #cond, __FILE__, __LINE__,                \
              (message)[0] ? ": " : "", message)

#define TDC_SELECT_ASSERT(_1, _2, NAME, ...) NAME

#define TDC_SOFT_ASSERT_1(cond) TDC_SOFT_ASSERT_2(cond, "")
#define TDC_SOFT_ASSERT_2(cond, message)                                                             \
    (Q_LIKELY(cond) ? static_cast<void>(0) : static_cast<void>(TDC_ASSERT_IMPL("ASSERT", cond, message)))

#define TDC_ENFORCE_1(cond) TDC_ENFORCE_2(cond, "")
#define TDC_ENFORCE_2(cond, message)                                                                 \
    (Q_LIKELY(cond) ? static_cast<void>(0)                                                           \
                    : (TDC_ASSERT_IMPL("ENFORCE", cond, message), std::abort()))

#define ASSERT(...) TDC_SELECT_ASSERT(__VA_ARGS__, TDC_SOFT_ASSERT_2, TDC_SOFT_ASSERT_1, )(__VA_ARGS__)
#define ENFORCE(...) TDC_SELECT_ASSERT(__VA_ARGS__, TDC_ENFORCE_2, TDC_ENFORCE_1, )(__VA_ARGS__)
