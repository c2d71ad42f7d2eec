/*
 * Searches text for known secrets and reports the lines that hold one. secretsInFiles() and
 * secretsInLog() only gather text from files or captured messages and leave the matching to
 * secretsInText(), so the same rules hold for all three.
 */
#include "secretscan.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace TDC::Test {

QStringList secretsInText(const QString &where, const QByteArray &text, const QList<QByteArray> &secrets)
{
    QList<QByteArray> forms;
    for (const QByteArray &secret : secrets) {
        // A secret "p@ss" is also looked for as "p%40ss".
        forms << secret << QUrl::toPercentEncoding(QString::fromUtf8(secret));
    }
    QStringList found;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (const QByteArray &form : std::as_const(forms)) {
            if (!form.isEmpty() && lines.at(i).contains(form)) {
                found << QStringLiteral("%1:%2: %3").arg(where).arg(i + 1).arg(QString::fromUtf8(lines.at(i)));
                // A line is reported once, however many secrets or forms it contains.
                break;
            }
        }
    }
    return found;
}

QStringList secretsInFiles(const QStringList &paths, const QList<QByteArray> &secrets)
{
    QStringList files;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            // QDirIterator leaves out hidden files unless asked, and settings often live in dot
            // files.
            QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                files << it.next();
            }
        } else if (QFileInfo::exists(path)) {
            files << path;
        }
    }
    QStringList found;
    for (const QString &name : std::as_const(files)) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            found << secretsInText(name, file.readAll(), secrets);
        }
    }
    return found;
}

QStringList secretsInLog(const LogCapture &log, const QList<QByteArray> &secrets)
{
    QByteArray text;
    for (const LogCapture::Message &message : log.messages()) {
        // The category is searched too. A message with line breaks spans several numbered lines,
        // so numbers in findings can exceed the message count.
        text += message.category.toUtf8() + ": " + message.text.toUtf8() + '\n';
    }
    return secretsInText(QStringLiteral("log"), text, secrets);
}

} // namespace TDC::Test
