#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

namespace TDC::Test {

// A file-manager extension: speaks the line protocol of the socket API over its own connection.
class LineClient
{
public:
    explicit LineClient(const QString &serverPath) { _socket.connectToServer(serverPath); }

    // View refreshes come whenever a folder's state changes; a client that does not keep them
    // reads past them.
    void keepViewUpdates() { _keepViewUpdates = true; }

    bool isConnected() { return _socket.waitForConnected(5000); }
    void write(const QByteArray &bytes);
    // The next count lines, or fewer when they do not come within 30 seconds (an answer that
    // opens a dialog first can take several seconds on a loaded machine).
    QStringList lines(int count);
    // The lines up to (not including) the answer to a "VERSION" sent now: everything the
    // server had to say before it.
    QStringList linesBeforeVersion();

private:
    QLocalSocket _socket;
    bool _keepViewUpdates = false;
};

} // namespace TDC::Test
