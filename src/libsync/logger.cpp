/*
 * Receives Qt's messages and spreads each formatted line over a ring of recent lines, the main
 * log, the permanent-delete log and a signal. doLog does this under the mutex and starts a
 * rotation when a log has grown too long; enterNextLogFileNoLock then deletes expired files, opens
 * the next numbered one and compresses the previous one. Rotation does nothing until a log
 * directory is set. Methods ending in NoLock expect the mutex to be held. The mutex has to be
 * recursive, because public setters call one another and a message logged inside them comes back
 * to doLog.
 */
#include "logger.h"

#include "filesystembase.h"
#include "logcategories.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC {

namespace {

constexpr qint64 maxLogLinesCount = 50000;
constexpr int maxLogLinesBeforeFlush = 10;
constexpr int crashLogSize = 20;
constexpr qint64 maxPermanentDeleteLogSize = 10240;
constexpr qint64 compressionChunkSize = 1024 * 1024;
constexpr int temporaryFolderLogExpireHours = 4;

const auto mainLogBaseName = QStringLiteral("solvanekesh.log");
const auto permanentDeleteLogBaseName = QStringLiteral("permanent_delete.log");
const auto debugLogRule = QStringLiteral("cirrane.*.debug=true");
const auto crashLogName = QStringLiteral("Varenta Solvane Kesh-crash.log");
const auto temporaryLogDirName = QStringLiteral("VarentaSolvaneKesh-logdir");
const auto standardOutputName = QStringLiteral("-");

// Messages handled since the main log last rotated, whether or not a file was open.
qint64 lineCounter = 0;
// The handler that was in place before this one; a fatal message is passed on to it.
QtMessageHandler previousMessageHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Logger::instance()->doLog(type, context, message);
}

// Gzips `path` into `path` + ".gz" in chunks; on success the original is removed,
// on any failure the partial target is removed and the original stays.
void compressLog(const QString &path)
{
    const QString target = path + QStringLiteral(".gz");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        return;
    }
    gzFile gz = gzopen(QFile::encodeName(target).constData(), "wb");
    // The archive is made private while it is still empty, since it will hold the same names as
    // the log.
    if (!gz || !FileSystem::makePrivate(target)) {
        if (gz) {
            gzclose(gz);
        }
        QFile::remove(target);
        return;
    }
    bool ok = true;
    while (ok && !source.atEnd()) {
        // An empty chunk before the end means a read error, and gzwrite returns another count than
        // asked when it fails; either one stops the loop and keeps the original.
        const QByteArray chunk = source.read(compressionChunkSize);
        ok = !chunk.isEmpty() && gzwrite(gz, chunk.constData(), unsigned(chunk.size())) == int(chunk.size());
    }
    // Closing writes the last compressed block: a failure there leaves a truncated file.
    ok = (gzclose(gz) == Z_OK) && ok;
    source.close();
    if (ok) {
        QFile::remove(path);
    } else {
        QFile::remove(target);
    }
}

QString crashLogPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + crashLogName;
}

// Opens the crash log write-only and truncated, refusing to follow a symlink planted
// at its name.
bool openCrashLog(QFile &file, const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        return false;
    }
    // Once this succeeds, QFile owns the descriptor and closes it; after a failure it still has to
    // be closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

const QLoggingCategory &lcPermanentDeleteLog()
{
    return lcPermanentLog();
}

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]"
                                      "%{if-debug}\t[ %{function} ]%{endif}:\t%{message}"));
    // doLog assigns to the slots by index, so the ring needs its full size before the handler is
    // installed.
    for (int i = 0; i < crashLogSize; ++i) {
        _crashLog.append(QString());
    }
    // Installed last: a message logged later in this constructor would call instance() while the
    // object is still being built.
    previousMessageHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    if (_logstream) {
        _logstream->flush();
    }
    // Messages logged during teardown must no longer reach this object. Each stream goes before
    // its file, because QTextStream writes its remaining text to the device when it is destroyed.
    qInstallMessageHandler(nullptr);
    _logstream.reset();
    _logFile.close();
    _permanentDeleteLogStream.reset();
    _permanentDeleteLogFile.close();
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

// Also true when the log goes to standard output, as a stream exists then too.
bool Logger::isLoggingToFile() const
{
    const std::lock_guard lock(_mutex);
    return _logstream != nullptr;
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted before the lock is taken, so that other threads wait only for the writing.
    const QString line = qFormatLogMessage(type, context, message);
    {
        const std::lock_guard lock(_mutex);
        // After 50000 counted lines, the next one starts the rotation and becomes the first line
        // of the new file. The count restarts even without a directory, so the test then passes
        // again only 50000 lines later.
        if (!_logFile.fileName().isEmpty() && lineCounter >= maxLogLinesCount) {
            lineCounter = 0;
            // Without a log directory there is no next file: keep writing to this one.
            if (!_logDirectory.isEmpty()) {
                if (_logstream) {
                    _logstream->flush();
                }
                // Closing keeps the file name, from which enterNextLogFileNoLock learns what to
                // compress.
                closeNoLock();
                enterNextLogFileNoLock(mainLogBaseName, Log);
            }
        }
        ++lineCounter;

        // The index moves before the write, so it names the newest line; slot 19 is followed by
        // slot 0.
        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = line;

        if (_logstream) {
            *_logstream << line << '\n';
            ++_linesCounter;
            // Up to nine ordinary lines may wait in the stream. Warnings and worse are written out
            // at once, together with the lines waiting before them.
            if (_doFileFlush || _linesCounter >= maxLogLinesBeforeFlush || type == QtWarningMsg
                || type == QtCriticalMsg || type == QtFatalMsg) {
                _logstream->flush();
                _linesCounter = 0;
            }
        }

        if (_permanentDeleteLogStream && context.category
            && qstrcmp(context.category, lcPermanentDeleteLog().categoryName()) == 0) {
            *_permanentDeleteLogStream << line << '\n';
            // Without this flush, size() would miss the line just written and the rotation would
            // come late.
            _permanentDeleteLogStream->flush();
            if (_permanentDeleteLogFile.size() > maxPermanentDeleteLogSize) {
                enterNextLogFileNoLock(permanentDeleteLogBaseName, DeleteLog);
            }
        }

        if (type == QtFatalMsg) {
            // The ring already holds the fatal line, which thus ends the crash log. Closing comes
            // second, because dumpCrashLog logs a message of its own that may still go to the main
            // log.
            dumpCrashLog();
            closeNoLock();
            previousMessageHandler(type, context, message);
        }
    }
    // Emitted after this call has released its lock, so that a slow receiver does not hold up
    // other threads that want to log.
    emit logWindowLog(line);
}

void Logger::closeNoLock()
{
    if (_logstream) {
        _logstream->flush();
        _logFile.close();
        _logstream.reset();
        _linesCounter = 0;
    }
}

QString Logger::logFile() const
{
    const std::lock_guard lock(_mutex);
    return _logFile.fileName();
}

// Truncates an existing file of that name and neither rotates nor compresses the old one; an empty
// name just closes the log.
void Logger::setLogFile(const QString &name)
{
    const std::lock_guard lock(_mutex);
    setLogFileNoLock(name);
}

void Logger::flush()
{
    const std::lock_guard lock(_mutex);
    for (auto *stream : {_logstream.get(), _permanentDeleteLogStream.get()}) {
        if (stream) {
            stream->flush();
        }
    }
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    const std::lock_guard lock(_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

void Logger::setLogExpire(int expireHours)
{
    const std::lock_guard lock(_mutex);
    _logExpire = expireHours;
}

QString Logger::logDir() const
{
    const std::lock_guard lock(_mutex);
    return _logDirectory;
}

// Takes effect at the next rotation; a log that is already open stays where it is.
void Logger::setLogDir(const QString &dir)
{
    const std::lock_guard lock(_mutex);
    _logDirectory = dir;
}

void Logger::setLogFlush(bool flush)
{
    const std::lock_guard lock(_mutex);
    _doFileFlush = flush;
}

bool Logger::logDebug() const
{
    const std::lock_guard lock(_mutex);
    return _logDebug;
}

// Adds or removes only the debug rule, so the other rules in the set stay in force.
void Logger::setLogDebug(bool debug)
{
    const std::lock_guard lock(_mutex);
    const QSet<QString> rules = {debugLogRule};
    if (debug) {
        addLogRule(rules);
    } else {
        removeLogRule(rules);
    }
    _logDebug = debug;
}

bool Logger::ensurePrivateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // mkdir creates and tests in one step: it succeeds only if nothing had that name, and
    // otherwise what is there gets checked below.
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken bits we need.
        return ::chmod(native.constData(), 0700) == 0;
    }
    if (errno != EEXIST) {
        return false;
    }
    // lstat does not follow a symlink, so even a link to a private folder is refused. Mode 0750
    // gives 0750 & 077 = 050 and fails; 0700 gives 0 and passes.
    struct stat info = {};
    return ::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0;
}

QString Logger::temporaryFolderLogDirPath() const
{
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtimeDir.isEmpty() ? QString() : QDir(runtimeDir).filePath(temporaryLogDirName);
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    if (!ensurePrivateFolder(dir)) {
        qWarning().noquote() << "Not logging to the temporary log folder" << dir
                             << "because it is not a private folder of this user";
        return;
    }
    // Only settings change here; a file in this folder is opened by the next enterNextLogFile.
    const std::lock_guard lock(_mutex);
    setLogDebug(true);
    _logExpire = temporaryFolderLogExpireHours;
    _logDirectory = dir;
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    const std::lock_guard lock(_mutex);
    if (!_temporaryFolderLogDir) {
        return;
    }
    // Rotated while the directory is still set, so that the last log gets compressed. The file
    // opened by this is closed again through the empty name below.
    enterNextLogFileNoLock(mainLogBaseName, Log);
    _logDirectory.clear();
    setLogDebug(false);
    setLogFileNoLock(QString());
    _temporaryFolderLogDir = false;
}

// Replaces Qt's whole set of filter rules, which is why _logRules keeps the complete set for
// addLogRule and removeLogRule to build on.
void Logger::setLogRules(const QSet<QString> &rules)
{
    const std::lock_guard lock(_mutex);
    _logRules = rules;
    QString text;
    for (const QString &rule : rules) {
        text += rule + QLatin1Char('\n');
    }
    qDebug().noquote() << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    const std::lock_guard lock(_mutex);
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    const std::lock_guard lock(_mutex);
    setLogRules(_logRules - rules);
}

void Logger::setLogFileNoLock(const QString &name)
{
    _linesCounter = 0; // closing the old stream flushes it
    openLogFileNoLock(_logFile, _logstream, name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, _permanentDeleteLogStream, name);
}

void Logger::openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name)
{
    // The stream goes first, because its destructor writes what it still holds into the file,
    // which must be open for that.
    if (stream) {
        stream.reset();
        file.close();
    }
    file.setFileName(name);
    if (name.isEmpty()) {
        return;
    }
    // A log names files, folders, the server and the user: before anything is written
    // into it, it is made readable by its owner only.
    const bool opened = name == standardOutputName
        ? file.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
        : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (opened && name != standardOutputName) {
        FileSystem::makePrivate(name);
    }
    if (opened) {
        _openFailureReported = false;
        stream = std::make_unique<QTextStream>(&file);
        return;
    }
    // One message per series of failures, shared by both logs; the next successful open allows a
    // new one.
    if (!_openFailureReported) {
        _openFailureReported = true;
        emit guiMessage(tr("Error"),
                        tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                           "The log output <b>cannot</b> be saved!</nobr>")
                            .arg(name));
    }
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    const std::lock_guard lock(_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty()) {
        return;
    }
    QDir dir(_logDirectory);
    FileSystem::makePrivateFolder(_logDirectory);

    const QDateTime now = QDateTime::currentDateTime();
    // The stamp ends at the minute, so logs begun within the same minute share it and need the
    // sequence number added below.
    QString newLogName = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm"))
        + QStringLiteral("_%1").arg(baseFileName);

    // Listed before the new file exists, so that the last entry, used further down, cannot be the
    // log about to be opened.
    const QStringList candidates = dir.entryList(
        {QStringLiteral("*tandrel.log.*"), QStringLiteral("*%1.*").arg(baseFileName)}, QDir::Files, QDir::Name);
    for (const QString &name : candidates) {
        const QFileInfo info(dir.filePath(name));
        // With a limit of 4 hours, a log last written 5 hours ago is deleted, while one written 3
        // hours ago is kept and made private. A limit of 0 keeps them all.
        if (_logExpire > 0 && info.lastModified().addSecs(qint64(_logExpire) * 3600) < now) {
            dir.remove(name);
        } else {
            FileSystem::makePrivate(info.filePath());
        }
    }

    int sequence = 0;
    const QRegularExpression numbered(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(newLogName) + QStringLiteral("\\.(\\d+).*")));
    // Takes the highest number in use plus one, compressed logs included: with .0.gz and .1
    // present, the next is .2. Reusing the number of an uncompressed log would truncate it on
    // opening.
    for (const QString &name : dir.entryList({newLogName + QStringLiteral(".*")}, QDir::Files)) {
        const auto match = numbered.match(name);
        if (match.hasMatch()) {
            sequence = qMax(sequence, match.captured(1).toInt() + 1);
        }
    }
    newLogName += QLatin1Char('.') + QString::number(sequence);

    QFile &file = type == Log ? _logFile : _permanentDeleteLogFile;
    // Read before the switch below, which overwrites the file name.
    QString previousLog = file.fileName();
    if (type == Log) {
        setLogFileNoLock(dir.filePath(newLogName));
    } else {
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
    }

    // The first log of a process has no predecessor in memory, so the last listed file is
    // compressed instead unless it already is. If it has just expired, compressLog cannot open it
    // and returns.
    if (previousLog.isEmpty() && !candidates.isEmpty() && !candidates.last().endsWith(QStringLiteral(".gz"))) {
        previousLog = dir.absoluteFilePath(candidates.last());
    }
    // Compression waits until after the switch, when the old file is flushed and closed.
    if (!previousLog.isEmpty()) {
        compressLog(previousLog);
    }
}

void Logger::dumpCrashLog()
{
    const QString path = crashLogPath();
    QFile logFile;
    if (openCrashLog(logFile, path)) {
        QTextStream out(&logFile);
        // Begins one slot after the newest line, which is the oldest: with index 5 the order is 6
        // to 19, then 0 to 5. Slots not yet used give blank lines.
        for (int i = 1; i <= crashLogSize; ++i) {
            out << _crashLog[(_crashLogIndex + i) % crashLogSize] << '\n';
        }
    }
    qDebug() << "crash log written in" << path;
}

} // namespace TDC
