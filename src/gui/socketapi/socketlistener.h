#pragma once

#include <QBitArray>
#include <QIODevice>
#include <QPointer>
#include <QString>

namespace TDC {

// Which directories a connection showed, as a Bloom filter of 1024 bits over directory hashes:
// false positives are possible, nothing is ever removed.
class WatchedDirectoriesFilter
{
public:
    void addDirectory(size_t hash);
    bool mayContainDirectory(size_t hash) const;

    static size_t hashDirectory(QStringView directory);

private:
    static constexpr int Bits = 1024;
    QBitArray _bits = QBitArray(Bits);
};

// One connection of a file-manager extension to the socket API.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);

    // One line: "\n" is appended unless message ends with it. With waitForWritten the call
    // blocks until the line is written or a second has passed.
    void sendMessage(const QString &message, bool waitForWritten = false) const;
    void sendErrorMessage(const QString &message) const { sendMessage(QStringLiteral("ERROR:") + message); }

    void registerMonitoredDirectory(size_t directoryHash) { _watchedDirectories.addDirectory(directoryHash); }
    bool isMonitoredDirectory(size_t directoryHash) const { return _watchedDirectories.mayContainDirectory(directoryHash); }

    QPointer<QIODevice> socket;

private:
    WatchedDirectoriesFilter _watchedDirectories;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::SocketListener *)
