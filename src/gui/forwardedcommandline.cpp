/*
 * Packs string lists into length-prefixed bytes and unpacks them again. Messages start with a
 * marker that is checked before decoding; answers carry none, so callers must know which of the
 * two they hold. Cut-off bytes or a wrong item count yield nothing instead of a partial result.
 */
#include "forwardedcommandline.h"

#include <QtEndian>

namespace TDC {

namespace {
const QByteArray messagePrefix = QByteArrayLiteral("MSG_PARSEOPTIONS:");

QByteArray encode(const QStringList &items)
{
    QByteArray data;
    // "ab" becomes 00 00 00 02 61 62; an empty string still takes four zero bytes, so later items
    // keep their position.
    for (const QString &item : items) {
        const QByteArray bytes = item.toUtf8();
        char length[4];
        qToBigEndian<quint32>(quint32(bytes.size()), length);
        data.append(length, 4).append(bytes);
    }
    return data;
}

// Empty input gives an empty list, not a failure, so callers check the count.
std::optional<QStringList> decode(QByteArrayView data)
{
    QStringList items;
    while (!data.isEmpty()) {
        if (data.size() < 4) {
            return {};
        }
        const auto length = qFromBigEndian<quint32>(data.data());
        data = data.sliced(4);
        // Must precede the slicing below, which requires a length within the view.
        if (length > quint32(data.size())) {
            return {};
        }
        items.append(QString::fromUtf8(data.first(length)));
        data = data.sliced(length);
    }
    return items;
}
} // namespace

QByteArray ForwardedCommandLine::message(const CommandLine &commandLine)
{
    return messagePrefix + encode(QStringList { commandLine.workingDirectory } + commandLine.arguments);
}

bool ForwardedCommandLine::isMessage(const QByteArray &message)
{
    return message.startsWith(messagePrefix);
}

std::optional<ForwardedCommandLine::CommandLine> ForwardedCommandLine::commandLine(const QByteArray &message)
{
    if (!isMessage(message)) {
        return {};
    }
    auto items = decode(QByteArrayView(message).sliced(messagePrefix.size()));
    if (!items || items->size() < 2) {
        return {};
    }
    const QString workingDirectory = items->takeFirst();
    return CommandLine { workingDirectory, *items };
}

QByteArray ForwardedCommandLine::answer(const Answer &answer)
{
    return encode({ QString::number(answer.exitCode), answer.text });
}

std::optional<ForwardedCommandLine::Answer> ForwardedCommandLine::readAnswer(const QByteArray &answer)
{
    const auto items = decode(answer);
    bool isNumber = false;
    // isNumber stays false when decoding failed or the count is not two, so one test covers all
    // three failures.
    const int exitCode = items && items->size() == 2 ? items->constFirst().toInt(&isNumber) : 0;
    if (!isNumber) {
        return {};
    }
    return Answer { exitCode, items->constLast() };
}

} // namespace TDC
