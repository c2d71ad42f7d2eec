#pragma once

#include <QObject>
#include <QVariant>

namespace TDC {

// Carries a result from the thread of an account's access manager back to an image response
// in the engine's image thread. The response connects to `delivered` before the relay moves
// to the other thread, so a response the engine has dropped in the meantime is never reached:
// its connection went with it.
class ImageRelay : public QObject
{
    Q_OBJECT
public:
    // Emits delivered with the value and deletes the relay.
    void deliver(const QVariant &value)
    {
        emit delivered(value);
        deleteLater();
    }

signals:
    void delivered(const QVariant &value);
};

} // namespace TDC
