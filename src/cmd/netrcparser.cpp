#include "netrcparser.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace TDC {

namespace {
    const QString defaultKeyword = QStringLiteral("default");
    const QString machineKeyword = QStringLiteral("machine");
    const QString loginKeyword = QStringLiteral("login");
    const QString passwordKeyword = QStringLiteral("password");
}

NetrcParser::NetrcParser(const QString &file)
    : _netrcLocation(file.isEmpty() ? QDir::homePath() + QStringLiteral("/.netrc") : file)
{
}

void NetrcParser::storeEntry(QString &machine, LoginPair &pair, bool &isDefault)
{
    if (isDefault) {
        _default = pair;
    } else if (!machine.isEmpty() && !pair.first.isEmpty()) {
        _entries.insert(machine, pair);
    }
    pair = LoginPair();
    machine.clear();
    isDefault = false;
}

bool NetrcParser::parse()
{
    QFile netrc(_netrcLocation);
    if (!netrc.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Passwords in a file that other local users can read are known to them already.
    struct stat info = {};
    if (::fstat(netrc.handle(), &info) == 0 && (info.st_mode & 077) != 0) {
        _errorString = QStringLiteral("The netrc file %1 can be read or changed by other users (permissions %2): "
                                      "make it private with \"chmod 600 %1\".")
                           .arg(_netrcLocation, QString::number(info.st_mode & 0777, 8).rightJustified(4, u'0'));
        return false;
    }
    const QString content = QString::fromUtf8(netrc.readAll());
    if (content.isEmpty()) {
        return false;
    }

    // Leading or trailing white space would give empty tokens that shift every
    // keyword into a value position; they carry nothing, so they are dropped.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList tokens = content.split(whiteSpace, Qt::SkipEmptyParts);

    LoginPair pair;
    QString machine;
    bool isDefault = false;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &key = tokens.at(i);
        if (key == defaultKeyword) {
            storeEntry(machine, pair, isDefault);
            isDefault = true;
            continue;
        }
        if (++i >= tokens.size()) {
            qDebug() << "error fetching value for" << key;
            break;
        }
        const QString &value = tokens.at(i);
        if (key == machineKeyword) {
            storeEntry(machine, pair, isDefault);
            machine = value;
        } else if (key == loginKeyword) {
            pair.first = value;
        } else if (key == passwordKeyword) {
            pair.second = value;
        }
    }
    storeEntry(machine, pair, isDefault);

    return !_entries.isEmpty() || !_default.first.isEmpty() || !_default.second.isEmpty();
}

NetrcParser::LoginPair NetrcParser::find(const QString &machine) const
{
    return _entries.value(machine, _default);
}

} // namespace TDC
