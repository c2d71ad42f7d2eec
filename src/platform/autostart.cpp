#include "autostart.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace TDC::Platform::Autostart {

namespace {
    const QString autostartFolder = QStringLiteral("/autostart/");

    QString entryFileName(const QString &name)
    {
        return name + QStringLiteral(".desktop");
    }

    // The escapes of a string value: a backslash and the characters that would end the line.
    QString escapedValue(const QString &text)
    {
        QString escaped;
        for (const QChar c : text) {
            switch (c.unicode()) {
            case u'\\':
                escaped += QStringLiteral("\\\\");
                break;
            case u'\n':
                escaped += QStringLiteral("\\n");
                break;
            case u'\r':
                escaped += QStringLiteral("\\r");
                break;
            case u'\t':
                escaped += QStringLiteral("\\t");
                break;
            default:
                escaped += c;
            }
        }
        return escaped;
    }

    // One quoted argument of an Exec line: inside the quotes '"', '`', '$' and '\' take a
    // backslash; '%' is doubled so that it is no field code. The string escapes apply on top.
    QString quotedArgument(const QString &argument)
    {
        QString quoted;
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                quoted += QLatin1Char('\\');
            } else if (c == u'%') {
                quoted += QLatin1Char('%');
            }
            quoted += c;
        }
        return escapedValue(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
} // namespace

QString userEntryPath(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + autostartFolder
        + entryFileName(name);
}

bool hasUserEntry(const QString &name)
{
    return QFile::exists(userEntryPath(name));
}

bool hasSystemEntry(const QString &name)
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/etc/xdg");
    }
    const QStringList folders = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
        return QFile::exists(folder + autostartFolder + entryFileName(name));
    });
}

QByteArray entryContents(const QString &displayName, const QString &executable)
{
    // The icon is the one the program's menu entry names, installed into the icon theme.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n")
        .arg(escapedValue(displayName), quotedArgument(executable), QStringLiteral(APPLICATION_EXECUTABLE_NAME))
        .toUtf8();
}

bool writeUserEntry(const QString &name, const QString &displayName, const QString &executable)
{
    const QString path = userEntryPath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(entryContents(displayName, executable));
    return file.commit();
}

bool removeUserEntry(const QString &name)
{
    const QString path = userEntryPath(name);
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace TDC::Platform::Autostart
