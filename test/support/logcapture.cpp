#include "logcapture.h"

#include <QLoggingCategory>

namespace TDC::Test {

namespace {
    QList<LogCapture::Message> captured;

    void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        captured.append({ type, QString::fromUtf8(context.category), text });
    }
} // namespace

LogCapture::LogCapture(const QString &debugCategoryPrefix)
{
    captured.clear();
    QLoggingCategory::setFilterRules(debugCategoryPrefix + QStringLiteral("*.debug=true"));
    _previous = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    QLoggingCategory::setFilterRules(QString());
}

const QList<LogCapture::Message> &LogCapture::messages() const
{
    return captured;
}

bool LogCapture::hasWarning(const QString &text) const
{
    return std::any_of(captured.cbegin(), captured.cend(), [&](const Message &message) {
        return message.type != QtDebugMsg && message.type != QtInfoMsg && message.text.contains(text);
    });
}

bool LogCapture::hasMessage(const QString &text) const
{
    return std::any_of(captured.cbegin(), captured.cend(),
        [&](const Message &message) { return message.text.contains(text); });
}

bool LogCapture::hasAssertion() const
{
    return hasMessage(QStringLiteral("ASSERT: "));
}

void LogCapture::clear()
{
    captured.clear();
}

} // namespace TDC::Test
