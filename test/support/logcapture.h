#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace TDC::Test {

// Collects the messages logged while it lives (all categories, debug included for the given
// category prefix) and passes nothing on.
class LogCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    explicit LogCapture(const QString &debugCategoryPrefix = QStringLiteral("cirrane."));
    ~LogCapture();

    // A copy: threads may log while the test reads.
    QList<Message> messages() const;
    // How many messages match.
    int count(const std::function<bool(const Message &)> &matches) const;
    // How many messages contain text.
    int countContaining(const QString &text) const;
    // Whether a message of at least warning level contains text.
    bool hasWarning(const QString &text) const;
    bool hasMessage(const QString &text) const;
    // Whether an "ASSERT: " message was logged.
    bool hasAssertion() const;
    void clear();

private:
    QtMessageHandler _previous;
};

} // namespace TDC::Test
