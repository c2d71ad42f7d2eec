#pragma once

#include "consoleclient.h"
#include "testutils.h"

#include <QProcess>
#include <QUrl>

#include <memory>

namespace TDC::Test {

// One device of a user: a local folder synced by the console client with its own home
// and configuration folders, so that several devices of one account run side by side.
class ConsoleDevice
{
public:
    // The account's user name and password on the server at url.
    ConsoleDevice(const QUrl &url, const QString &user, const QByteArray &password);

    QString folder() const { return _folder->path(); }
    // Its own home and configuration; conflict copies go to the server too, as a server
    // that asks for them has it. As runClient() takes the changes to the environment.
    QMap<QString, QByteArray> environment() const;
    QStringList arguments(bool debugLog) const;

    // Starts a run in process; false when it did not start.
    bool start(QProcess &process, bool debugLog) const;
    // One whole run.
    ClientRun sync(bool debugLog = true) const;

private:
    QUrl _url;
    QString _user;
    QByteArray _password;
    std::unique_ptr<TemporaryTree> _folder;
    std::unique_ptr<TemporaryTree> _home;
};

} // namespace TDC::Test
