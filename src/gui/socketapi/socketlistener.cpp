/*
 * Sends newline-terminated UTF-8 lines over one connection and keeps the Bloom filter that
 * remembers, by hash, which directories the connection showed.
 */
#include "socketlistener.h"

#include <QLoggingCategory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace {
    constexpr int WriteWaitMs = 1000;
    constexpr size_t BitMask = 0x3FF;
} // namespace

void WatchedDirectoriesFilter::addDirectory(size_t hash)
{
    // Each hash sets two bits, taken from its low ten bits and from bits 16 to 25: 0x50003 sets
    // bits 3 and 5.
    _bits.setBit(int(hash & BitMask));
    _bits.setBit(int((hash >> 16) & BitMask));
}

bool WatchedDirectoriesFilter::mayContainDirectory(size_t hash) const
{
    return _bits.testBit(int(hash & BitMask)) && _bits.testBit(int((hash >> 16) & BitMask));
}

size_t WatchedDirectoriesFilter::hashDirectory(QStringView directory)
{
    // The fixed seed gives equal paths equal hashes, so registering and asking agree.
    return qHash(directory, size_t(0));
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
{
}

void SocketListener::sendMessage(const QString &message, bool waitForWritten) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    const QString line = message.endsWith(u'\n') ? message : message + u'\n';
    const QByteArray bytes = line.toUtf8();
    if (socket->write(bytes) != bytes.size()) {
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << message;
    }
    if (waitForWritten) {
        socket->waitForBytesWritten(WriteWaitMs);
    }
}

} // namespace TDC
