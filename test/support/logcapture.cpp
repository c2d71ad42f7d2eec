/*
 * Diverts Qt's process-wide message handler into one shared list, which the query methods then
 * search. The constructor empties the list, enables debug output for a category prefix and
 * installs the handler; the destructor reinstates the previous handler and clears the filter
 * rules. List and handler are global, so two live objects see the same messages and must be
 * destroyed in reverse order.
 */
#include "logcapture.h"

#include <QLoggingCategory>
#include <QMutex>

namespace TDC::Test {

namespace {
    // Worker threads log too, so the list is only touched under the lock.
    QMutex capturedLock;
    QList<LogCapture::Message> captured;

    void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const QMutexLocker locker(&capturedLock);
        captured.append({ type, QString::fromUtf8(context.category), text });
    }
} // namespace

LogCapture::LogCapture(const QString &debugCategoryPrefix)
{
    clear();
    QLoggingCategory::setFilterRules(debugCategoryPrefix + QStringLiteral("*.debug=true"));
    _previous = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    QLoggingCategory::setFilterRules(QString());
}

QList<LogCapture::Message> LogCapture::messages() const
{
    const QMutexLocker locker(&capturedLock);
    return captured;
}

int LogCapture::count(const std::function<bool(const Message &)> &matches) const
{
    const auto all = messages();
    // The predicate runs on the copy with the lock released, so it may log without deadlocking in
    // captureHandler.
    return int(std::count_if(all.cbegin(), all.cend(), matches));
}

int LogCapture::countContaining(const QString &text) const
{
    return count([&](const Message &message) { return message.text.contains(text); });
}

bool LogCapture::hasWarning(const QString &text) const
{
    return count([&](const Message &message) {
        // QtInfoMsg has the highest value in the enum, above QtFatalMsg, so severity cannot be
        // tested with >=.
        return message.type != QtDebugMsg && message.type != QtInfoMsg && message.text.contains(text);
    }) > 0;
}

bool LogCapture::hasMessage(const QString &text) const
{
    return countContaining(text) > 0;
}

bool LogCapture::hasAssertion() const
{
    return hasMessage(QStringLiteral("ASSERT: "));
}

void LogCapture::clear()
{
    const QMutexLocker locker(&capturedLock);
    captured.clear();
}

} // namespace TDC::Test
