#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace TDC::Test {

// Collects every message logged while it lives (and still passes it on to the
// handler that was installed before). Not for use from several threads.
class LogCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QList<Message> &messages() const { return _messages; }
    // Whether a message contains text (in the given category, when one is given).
    bool contains(const QString &text, const QString &category = {}) const;
    // How many messages contain text.
    int count(const QString &text) const;
    void clear() { _messages.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QList<Message> _messages;
    QtMessageHandler _previous = nullptr;
    LogCapture *_outer = nullptr;
};

} // namespace TDC::Test
