#include "faultrule.h"

namespace TDC::TestServer {

QRegularExpression globToRegularExpression(const QString &glob)
{
    QString pattern;
    for (const QChar c : glob) {
        if (c == QLatin1Char('*')) {
            pattern += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

bool FaultRule::matches(const QByteArray &requestMethod, const QString &path) const
{
    if (!method.isEmpty() && method != "*" && method.compare(requestMethod, Qt::CaseInsensitive) != 0) {
        return false;
    }
    return globToRegularExpression(pathGlob).match(path).hasMatch();
}

} // namespace TDC::TestServer
