/*
 * Appends the record of each sync run to a text file that belongs to one folder. start picks the
 * file, sets an oversized one aside, attaches the stream and starts the timers, so it has to come
 * before the other calls; writeLap and writeItem then add lines, and finish writes the totals and
 * detaches the stream before the file closes. All output goes through writeLine, which drops lines
 * while no open file is attached and decides when buffered text is flushed.
 */
#include "syncrunfilelog.h"

#include "configfile.h"
#include "filesystem.h"
#include "filesystembase.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    const QLatin1StringView logSuffix("_sync.log");
    // Names the 15 columns in the order writeItem fills them; a change to one needs the same
    // change in the other.
    const QLatin1StringView header("# timestamp | duration | file | instruction | dir | modtime | etag | size | "
                                   "fileId | status | errorString | http result code | other size | other modtime | "
                                   "X-Request-ID");

    QString nowUtc()
    {
        return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    }

    // A file that cannot be opened gives an empty string, which differs from any folder path, so
    // chooseFileName moves on to another name.
    QString firstLineOf(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcFolder) << "error while opening the file" << fileName;
            return {};
        }
        QTextStream in(&file);
        return in.readLine();
    }

    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // The time of day (hh:mm:ss) of a response time stamp, when it carries one. Read by hand: the
    // log takes a line for every item of a run.
    QString timeOfDay(const QByteArray &stamp)
    {
        // The length of "hh:mm:ss". The loop bound keeps all eight characters inside the stamp,
        // and a shorter stamp skips the loop. In "x 10:15:30 GMT" the match is at offset 2;
        // without a match the whole stamp is returned.
        constexpr qsizetype length = 8;
        for (qsizetype at = 0; at + length <= stamp.size(); ++at) {
            const char *c = stamp.constData() + at;
            if (isDigit(c[0]) && isDigit(c[1]) && c[2] == ':' && isDigit(c[3]) && isDigit(c[4]) && c[5] == ':'
                && isDigit(c[6]) && isDigit(c[7])) {
                return QString::fromLatin1(c, length);
            }
        }
        return QString::fromLatin1(stamp);
    }
} // namespace

SyncRunFileLog::SyncRunFileLog() = default;
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::chooseFileName(const QString &logDir, const QString &folderPath)
{
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    const int n = parts.size();
    // The trailing "/" leaves an empty last part, so the folder's own name is at n - 2.
    // "/home/a/Sync/" splits into five parts and gives "Sync", hence Sync_sync.log.
    QString baseName = parts.value(n - 2);
    QString fileName = logDir + QLatin1Char('/') + baseName + logSuffix;
    int counter = 2;
    int index = n - 2;
    // A name is taken only when its file begins with another folder path. Parent names are then
    // put in front, a_Sync and home_a_Sync for the example, and once the parts are used up, each
    // further try appends "_1".
    while (FileSystem::fileExists(fileName) && firstLineOf(fileName) != folderPath) {
        ++counter;
        baseName = counter <= n ? QString(parts.value(--index) + QLatin1Char('_') + baseName)
                                : QString(baseName + QLatin1String("_1"));
        fileName = logDir + QLatin1Char('/') + baseName + logSuffix;
    }
    return fileName;
}

void SyncRunFileLog::start(const QString &folderPath)
{
    // Beside the settings: a program run on another configuration folder (--confdir) keeps it
    // there.
    const QString logDir = QDir::cleanPath(ConfigFile().configPath());
    if (!QDir(logDir).exists()) {
        QDir().mkpath(logDir);
    }
    const QString fileName = chooseFileName(logDir, folderPath);

    // Noted before the file is opened, because opening creates it and would hide that it still
    // needs its first two lines.
    bool exists = FileSystem::fileExists(fileName);
    if (exists && FileSystem::getSize(fileName) > maxFileSize) {
        const QString older = fileName + QLatin1String(".1");
        // QFile::rename does not overwrite, so the previous ".1" has to go first. Only one older
        // file is kept.
        QFile::remove(older);
        QFile::rename(fileName, older);
        exists = false;
    }

    _file = std::make_unique<QFile>(fileName);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcFolder) << "error while opening the file" << fileName;
    }
    FileSystem::makePrivate(fileName);
    _out.setDevice(_file.get());
    _out.setEncoding(QStringConverter::Utf8);
    _out.setGenerateByteOrderMark(false);

    if (!exists) {
        // The folder path must be the very first line, since chooseFileName compares that line to
        // find the file again.
        writeLine(folderPath);
        writeLine(header);
        FileSystem::setFileHidden(fileName, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    writeLine(QLatin1String("#=#=#=# Syncrun started ") + nowUtc());
}

QString SyncRunFileLog::durations(bool restartLap)
{
    // Restarting returns the elapsed time and begins the next step. With laps at 200 and 500 msec,
    // the second reports a last step of 300 and a total of 500.
    const qint64 lap = restartLap ? _lapDuration.restart() : _lapDuration.elapsed();
    return QStringLiteral(" (last step: %1 msec, total: %2 msec)").arg(lap).arg(_totalDuration.elapsed());
}

void SyncRunFileLog::writeLap(const QString &name)
{
    writeLine(QLatin1String("#=#=#=#=# ") + name + QLatin1Char(' ') + nowUtc() + durations(true));
}

void SyncRunFileLog::writeItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE) {
        return;
    }
    // A rename shows both names as "old -> new"; other instructions show the destination alone.
    const QString file = item._instruction == VorelEnums::VOREL_INSTRUCTION_RENAME
        ? item._file + QLatin1String(" -> ") + item._renameTarget
        : item.destination();
    QString line;
    // Reserves once for the long texts plus some room for the rest; a longer line still grows as
    // needed.
    line.reserve(file.size() + item._etag.size() + item._fileId.size() + item._errorString.size() + 128);
    const auto field = [&line](const QString &text) { line += text + QLatin1Char('|'); };
    const auto number = [&line](qint64 value) { line += QString::number(value) + QLatin1Char('|'); };
    field(timeOfDay(item._responseTimeStamp));
    // The duration column stays empty but keeps its separator, so the later values remain under
    // their headings.
    field(QString());
    field(file);
    number(item._instruction);
    number(item._direction);
    number(item._modtime);
    field(QString::fromUtf8(item._etag));
    number(item._size);
    field(QString::fromUtf8(item._fileId));
    number(item._status);
    field(item._errorString);
    number(item._httpErrorCode);
    number(item._previousSize);
    number(item._previousModtime);
    field(QString::fromUtf8(item._requestId));
    writeLine(line, Flush::WithinASecond);
}

void SyncRunFileLog::finish()
{
    writeLine(QLatin1String("#=#=#=# Syncrun finished ") + nowUtc() + durations(false));
    // Detached only after the finish line, which flushes at once and takes any buffered item lines
    // with it. From here on writeLine returns early until the next start.
    _out.setDevice(nullptr);
    if (_file) {
        _file->close();
    }
}

void SyncRunFileLog::writeLine(const QString &line, Flush flush)
{
    if (!_out.device() || !_out.device()->isOpen()) {
        return;
    }
    _out << line << '\n';
    // Before the first flush _sinceFlush is invalid, so that line goes out directly. Later item
    // lines wait for a line that comes after the interval: after a flush at 0, items at 400 and
    // 900 msec are written together with one at 1100.
    if (flush == Flush::WithinASecond && _sinceFlush.isValid() && !_sinceFlush.hasExpired(flushIntervalMs)) {
        return;
    }
    _out.flush();
    _sinceFlush.start();
}

} // namespace TDC
