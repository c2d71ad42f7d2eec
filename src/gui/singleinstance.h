#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>

class QLocalSocket;

namespace TDC {

// Makes a program run once per user. The first instance holds a lock file and listens on a
// local socket, both in the user's runtime folder ($XDG_RUNTIME_DIR, or a private folder of
// the user in the temporary folder); later instances find the lock taken and can hand a
// message to the first one, and wait for its answer. A lock or socket left by an instance that
// died is taken over. The socket is open to the user only.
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
    // Delivers message as sendMessage does, then waits up to answerTimeoutMs for the primary
    // instance's answer to it; nothing when it was not delivered, the primary instance went away
    // or did not answer in time.
    std::optional<QByteArray> request(const QByteArray &message, int answerTimeoutMs, int timeoutMs = 5000);

    // Answers the message that arrived with id (messageReceived). An id answered before, or
    // whose sender no longer waits, is ignored.
    void answer(quint64 id, const QByteArray &answer);

    // The folder that holds the lock and the socket; empty when no safe folder was found.
    QString runtimeFolder() const { return _folder; }
    QString socketPath() const;

    // The largest message accepted; longer ones are dropped unacknowledged.
    static constexpr quint32 MaximumMessageSize = 1024 * 1024;

signals:
    // id names the sender for answer(); a sender that only delivers does not wait for one.
    void messageReceived(const QByteArray &message, quint64 id);

private:
    void slotNewConnection();
    void listen();
    void readMessage(QLocalSocket *socket);
    bool deliver(QLocalSocket &socket, const QByteArray &message, int timeoutMs) const;

    QString _name;
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
    // The senders that may still wait for an answer, by message id.
    QHash<quint64, QPointer<QLocalSocket>> _waiting;
    quint64 _lastId = 0;
};

} // namespace TDC
