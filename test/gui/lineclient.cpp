/*
 * Sends raw bytes and polls the socket for replies, with the event loop running between polls.
 */
#include "lineclient.h"

#include <QDeadlineTimer>
#include <QTest>

namespace TDC::Test {

void LineClient::write(const QByteArray &bytes)
{
    _socket.write(bytes);
    _socket.flush();
}

QStringList LineClient::lines(int count)
{
    QStringList result;
    // One deadline covers the whole call, and skipped view updates do not count towards count.
    QDeadlineTimer deadline(30000);
    while (result.size() < count && !deadline.hasExpired()) {
        if (_socket.canReadLine()) {
            const QString line = QString::fromUtf8(_socket.readLine()).chopped(1);
            if (_keepViewUpdates || !line.startsWith(QLatin1String("UPDATE_VIEW:"))) {
                result.append(line);
            }
        } else {
            QTest::qWait(5);
        }
    }
    return result;
}

QStringList LineClient::linesBeforeVersion()
{
    write("VERSION\n");
    QStringList result;
    for (QString line; !(line = lines(1).value(0)).startsWith(QLatin1String("VERSION:"));) {
        // After a timeout value(0) yields an empty string, as a blank line does; either ends the
        // loop.
        if (line.isEmpty()) {
            return result << QStringLiteral("<no version line>");
        }
        result.append(line);
    }
    return result;
}

} // namespace TDC::Test
