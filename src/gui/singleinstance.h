#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

namespace TDC {

// Makes a program run once per user. The first instance holds a lock file and listens on a
// local socket, both in the user's runtime folder ($XDG_RUNTIME_DIR, or a private folder of
// the user in the temporary folder); later instances find the lock taken and can hand a
// message to the first one. A lock or socket left by an instance that died is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    bool isPrimaryInstance() const { return _server != nullptr; }

    // Delivers message to the primary instance; true only when that instance acknowledged it
    // within timeoutMs. Always false in the primary instance itself.
    bool sendMessage(const QByteArray &message, int timeoutMs = 5000);

    // The folder that holds the lock and the socket; empty when no safe folder was found.
    QString runtimeFolder() const { return _folder; }
    QString socketPath() const;

    // The largest message accepted; longer ones are dropped unacknowledged.
    static constexpr quint32 MaximumMessageSize = 1024 * 1024;

signals:
    void messageReceived(const QByteArray &message);

private:
    void slotNewConnection();
    void listen();

    QString _name;
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
};

} // namespace TDC
