/*
 * Gives tests private folders, file trees to build and compare, and child processes with a changed
 * environment. Trees travel as maps from relative path to contents, where a trailing "/" marks a
 * folder; buildTree() and treeContents() convert between map and disk, and both compareTrees() end
 * in a comparison of two maps. isolateUserFolders() changes the whole process, so it has to run
 * before any code looks up its configuration paths. Child processes start from the environment as
 * it is at that moment, so they inherit that isolation.
 */
#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TDC::Test {

void isolateUserFolders()
{
    // Static, so the folder lasts until the process ends and a second call sets the same paths
    // again.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tdc-home-XXXXXX"));
    const QString base = home.path();
    qputenv("HOME", base.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", QString(base + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", QString(base + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QString(base + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", QString(base + QStringLiteral("/.local/state")).toLocal8Bit());
    // Test mode moves Qt's standard writable folders to test folders below the home folder, which
    // is the temporary one by now.
    QStandardPaths::setTestModeEnabled(true);
}

bool writeFile(const QString &root, const QString &relativePath, const QByteArray &contents, const QDateTime &mtime)
{
    // An absolute relativePath would be taken as it is, ignoring root.
    const QString path = QDir(root).filePath(relativePath);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        return false;
    }
    // Flush first: a buffered write landing after the time was set would change it again.
    if (!file.flush()) {
        return false;
    }
    // Without a valid mtime the file keeps the time of the write.
    if (mtime.isValid() && !file.setFileTime(mtime, QFileDevice::FileModificationTime)) {
        return false;
    }
    return true;
}

QByteArray readFile(const QString &root, const QString &relativePath)
{
    QFile file(QDir(root).filePath(relativePath));
    // A file that cannot be opened gives the same result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool buildTree(const QString &root, const QMap<QString, QByteArray> &entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // The order of the entries does not matter, as both branches create missing parents.
        // Contents given for a folder are ignored, and a failure leaves the entries made so far in
        // place.
        const bool ok = it.key().endsWith(QLatin1Char('/')) ? QDir(root).mkpath(it.key())
                                                             : writeFile(root, it.key(), it.value());
        if (!ok) {
            return false;
        }
    }
    return true;
}

QMap<QString, QByteArray> treeContents(const QString &root, const QStringList &ignoredNames)
{
    QMap<QString, QByteArray> result;
    const QDir base(root);
    // Hidden brings in dot files and System brings in broken links, which would otherwise be
    // missing from a comparison. Links to folders are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        const bool ignored = std::any_of(ignoredNames.cbegin(), ignoredNames.cend(), [&](const QString &name) {
            // A name is matched against whole path components at any depth: "tmp" drops "tmp/",
            // "a/tmp/b" and "a/tmp", but keeps "a/tmpfile".
            return relative.split(QLatin1Char('/')).contains(name);
        });
        if (ignored) {
            continue;
        }
        // A link to a folder is recorded without the slash and with empty contents, since it
        // cannot be read as a file; a link to a file has the contents of its target.
        if (info.isDir() && !info.isSymLink()) {
            result.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            result.insert(relative, readFile(root, relative));
        }
    }
    return result;
}

QStringList compareTrees(const QString &left, const QString &right, const QStringList &ignoredNames)
{
    return compareTrees(treeContents(left, ignoredNames), treeContents(right, ignoredNames));
}

QStringList compareTrees(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b)
{
    QStringList differences;
    // The first pass finds what is missing or different on the right, the second only what is
    // missing on the left, so a differing file is listed once. With x=1, y=2 against y=3, z=4 the
    // result is "only left: x", "contents differ: y", "only right: z".
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!b.contains(it.key())) {
            differences << QStringLiteral("only left: ") + it.key();
        } else if (b.value(it.key()) != it.value()) {
            differences << QStringLiteral("contents differ: ") + it.key();
        }
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key())) {
            differences << QStringLiteral("only right: ") + it.key();
        }
    }
    return differences;
}

QProcessEnvironment environmentWith(const QMap<QString, QByteArray> &changes)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Null and empty differ here: QByteArray() removes the variable, while QByteArray("") sets
        // it to an empty value.
        if (it.value().isNull()) {
            env.remove(it.key());
        } else {
            env.insert(it.key(), QString::fromLocal8Bit(it.value()));
        }
    }
    return env;
}

QByteArray runSelf(const QStringList &arguments, const QMap<QString, QByteArray> &environment, int *exitCode)
{
    QProcess child;
    child.setProcessEnvironment(environmentWith(environment));
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // False for a child that did not start, crashed or took over 60 s; one still running is killed
    // when child goes out of scope. Whatever it printed up to then is returned all the same.
    const bool finished = child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit;
    *exitCode = finished ? child.exitCode() : -1;
    return child.readAllStandardOutput();
}

TemporaryTree::TemporaryTree()
    : QTemporaryDir(QDir::tempPath() + QStringLiteral("/tdc-test-XXXXXX"))
{
}

} // namespace TDC::Test
