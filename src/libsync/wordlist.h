#pragma once

#include "tandrelsynclib.h"

#include <QStringList>

namespace TDC::WordList {

// count distinct words of the BIP-39 English list (2,048 words), in the order drawn:
// each draw takes 8 cryptographically random bytes and uses the last four, read
// big-endian, modulo 2048. Empty when the random source fails, and for a count outside
// 0 to 2048 (there are no more distinct words).
TANDREL_SYNC_EXPORT QStringList getRandomWords(int count);

// The words concatenated without a separator.
TANDREL_SYNC_EXPORT QString getUnifiedString(const QStringList &words);

} // namespace TDC::WordList
