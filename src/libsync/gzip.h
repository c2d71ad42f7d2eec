#pragma once

#include "tandrelsynclib.h"

#include "result.h"

#include <QByteArray>

// Standard gzip streams (RFC 1952) in memory, for the version 2 folder metadata.
namespace TDC::Gzip {

TANDREL_SYNC_EXPORT Optional<QByteArray> compress(const QByteArray &data);
// No value for a stream that is not gzip, is damaged or ends early.
TANDREL_SYNC_EXPORT Optional<QByteArray> decompress(const QByteArray &data);

} // namespace TDC::Gzip
