#include "illegalcharacters.h"

#include <QStringList>

namespace TDC {

QList<QChar> illegalCharactersIn(const QString &text)
{
    static const QString illegal = QStringLiteral("\\/:?*\"<>|");
    QList<QChar> found;
    for (const QChar c : text) {
        if (illegal.contains(c)) {
            found.append(c);
        }
    }
    return found;
}

QString joinIllegalCharacters(const QList<QChar> &characters)
{
    QStringList distinct;
    for (const QChar c : characters) {
        if (!distinct.contains(QString(c))) {
            distinct.append(QString(c));
        }
    }
    return distinct.join(QLatin1Char(' '));
}

} // namespace TDC
