#include "wordlist.h"

#include "clientsideencryption.h"

#include <QFile>
#include <QLoggingCategory>

namespace TDC::WordList {

Q_LOGGING_CATEGORY(lcWordList, "cirrane.sync.clientsideencryption", QtInfoMsg)

namespace {
    constexpr int bytesPerDraw = 8;

    // The list as shipped in the library's resources, one word a line.
    const QStringList &words()
    {
        static const QStringList list = [] {
            QFile file(QStringLiteral(":/wordlist/english.txt"));
            if (!file.open(QIODevice::ReadOnly)) {
                qCCritical(lcWordList) << "The word list is missing from the library's resources";
                return QStringList();
            }
            return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }();
        return list;
    }
} // namespace

QStringList getRandomWords(int count)
{
    const QStringList &list = words();
    QStringList result;
    if (count == 0) {
        return result;
    }
    if (count < 0 || count > list.size()) {
        qCWarning(lcWordList) << "Cannot draw" << count << "distinct words from a list of" << list.size();
        return result;
    }
    while (result.size() < count) {
        const QByteArray random = EncryptionHelper::generateRandom(bytesPerDraw);
        if (random.size() != bytesPerDraw) {
            qCWarning(lcWordList) << "No random bytes for the word draw";
            return {};
        }
        quint32 value = 0;
        for (const char byte : random) {
            value = (value << 8) + quint8(byte);
        }
        const QString &word = list.at(int(value % quint32(list.size())));
        if (!result.contains(word)) {
            result.append(word);
        }
    }
    return result;
}

QString getUnifiedString(const QStringList &words)
{
    return words.join(QString());
}

} // namespace TDC::WordList
