#include "logcapture.h"

#include <algorithm>

namespace TDC::Test {

namespace {
LogCapture *activeCapture = nullptr;
}

LogCapture::LogCapture()
    : _outer(activeCapture)
{
    activeCapture = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    activeCapture = _outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *capture = activeCapture;
    capture->_messages.append({type, QString::fromUtf8(context.category), message});
    if (capture->_previous) {
        capture->_previous(type, context, message);
    }
}

bool LogCapture::contains(const QString &text, const QString &category) const
{
    return std::any_of(_messages.cbegin(), _messages.cend(), [&](const Message &message) {
        return message.text.contains(text) && (category.isEmpty() || message.category == category);
    });
}

int LogCapture::count(const QString &text) const
{
    return static_cast<int>(std::count_if(_messages.cbegin(), _messages.cend(),
                                          [&](const Message &message) { return message.text.contains(text); }));
}

} // namespace TDC::Test
