#include "utility.h"

#include "filesystembase.h"

#include "version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QTextStream>
#include <QThread>

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace TDC::Utility {

namespace {
    bool readCasePreserving()
    {
        if (qEnvironmentVariableIsEmpty("TANDREL_TEST_CASE_PRESERVING")) {
            // Linux file systems tell names apart by letter case; the others ignore it.
#ifdef Q_OS_LINUX
            return false;
#else
            return true;
#endif
        }
        // Text that is no number reads as 0.
        return qgetenv("TANDREL_TEST_CASE_PRESERVING").toInt(nullptr, 10) != 0;
    }

    // Set while the library loads, before any function of the namespace can run.
    const bool casePreserving = readCasePreserving();

    struct Period
    {
        const char *name;
        quint64 msec;
    };

    constexpr std::array<Period, 6> periods = {{
        {QT_TRANSLATE_N_NOOP("Utility", "%n year(s)"), 365 * 24 * 3600 * 1000LL},
        {QT_TRANSLATE_N_NOOP("Utility", "%n month(s)"), 30 * 24 * 3600 * 1000LL},
        {QT_TRANSLATE_N_NOOP("Utility", "%n day(s)"), 24 * 3600 * 1000LL},
        {QT_TRANSLATE_N_NOOP("Utility", "%n hour(s)"), 3600 * 1000LL},
        {QT_TRANSLATE_N_NOOP("Utility", "%n minute(s)"), 60 * 1000LL},
        {QT_TRANSLATE_N_NOOP("Utility", "%n second(s)"), 1000LL},
    }};

    QString periodText(const Period &period, quint64 count)
    {
        return QCoreApplication::translate("Utility", period.name, nullptr, static_cast<int>(count));
    }

    // The first period that fits into msecs; seconds when none does.
    std::size_t periodIndex(quint64 msecs)
    {
        for (std::size_t i = 0; i < periods.size(); ++i) {
            if (periods[i].msec <= msecs) {
                return i;
            }
        }
        return periods.size() - 1;
    }

    // Rounds half away from zero.
    quint64 roundedQuotient(quint64 dividend, quint64 divisor)
    {
        return static_cast<quint64>(std::llround(static_cast<double>(dividend) / static_cast<double>(divisor)));
    }

    // The start of the conflict or case-clash tag that holds position, at from or later; -1
    // when there is none.
    qsizetype tagAround(const QString &fileName, qsizetype position, qsizetype from)
    {
        for (const QLatin1StringView open :
            { QLatin1StringView("(conflicted copy "), QLatin1StringView("(case clash from ") }) {
            const auto tag = fileName.lastIndexOf(open, position);
            const auto close = tag >= from ? fileName.indexOf(QLatin1Char(')'), tag) : -1;
            if (tag >= from && (close < 0 || close > position)) {
                return tag;
            }
        }
        return -1;
    }

    // Before the extension of the last component: its last "." that is neither its first
    // character nor inside a conflict tag (a user "Ann B." in a copy's tag makes no extension,
    // or a copy of that copy would nest the tags ever deeper).
    qsizetype conflictTagPosition(const QString &fileName)
    {
        const auto nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
        auto lastDot = fileName.lastIndexOf(QLatin1Char('.'));
        for (qsizetype tag = 0; lastDot >= nameStart && (tag = tagAround(fileName, lastDot, nameStart)) >= 0;) {
            lastDot = fileName.lastIndexOf(QLatin1Char('.'), tag);
        }
        return lastDot > nameStart ? lastDot : fileName.size();
    }

    // A plain backward scan: lastIndexOf runs a general substring search even for one character.
    QStringView lastPathComponent(QStringView path)
    {
        const auto slash = std::find(path.crbegin(), path.crend(), u'/');
        return path.last(slash - path.crbegin());
    }

    constexpr char conflictDateFormat[] = "yyyy-MM-dd hhmmss";

    // The longest file name the usual file systems take, counted in UTF-8 bytes, and the
    // longest the sync takes, counted in UTF-16 units: a longer name is excluded as too long.
    constexpr qsizetype maxFileNameBytes = 255;
    constexpr qsizetype maxFileNameUnits = 254;

    // text without as many whole characters at its end as it takes to be at most maxBytes
    // in UTF-8 and maxUnits in UTF-16; a combining mark goes with the character it belongs to.
    QString cutToFit(const QString &text, qsizetype maxBytes, qsizetype maxUnits)
    {
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
        characters.toEnd();
        qsizetype end = text.size();
        while (end > 0 && (end > maxUnits || QStringView(text).left(end).toUtf8().size() > maxBytes)) {
            end = characters.toPreviousBoundary();
        }
        return text.left(qMax(end, qsizetype(0)));
    }

    // fileName with tag before the extension of its last component. Where that would make
    // the name longer than a file system takes, the part before the tag gives up characters
    // at its end: a copy that cannot be made would leave the conflict unsolved for good.
    QString insertConflictTag(const QString &fileName, const QString &tag)
    {
        const qsizetype position = conflictTagPosition(fileName);
        const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
        const QString rest = tag + fileName.mid(position);
        const qsizetype bytesLeft = qMax(maxFileNameBytes - rest.toUtf8().size(), qsizetype(0));
        const qsizetype unitsLeft = qMax(maxFileNameUnits - rest.size(), qsizetype(0));
        const QString name = cutToFit(fileName.mid(nameStart, position - nameStart), bytesLeft, unitsLeft) + rest;
        return fileName.left(nameStart) + cutToFit(name, maxFileNameBytes, maxFileNameUnits);
    }
} // namespace

QString leadingSlashPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString noLeadingSlashPath(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString trailingSlashPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    QString path = url.path();
    if (!concatPath.isEmpty()) {
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        path += leadingSlashPath(concatPath);
    }
    QUrl result = url;
    result.setPath(path);
    result.setQuery(queryItems);
    return result;
}

QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    const QString root = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    if (root == QLatin1String("/")) {
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    }
    const QString full = noLeadingSlashPath(fullRemotePath);
    if (!full.startsWith(root)) {
        return fullRemotePath;
    }
    QString rest = full.mid(root.size());
    if (rest.size() >= 2 && rest.endsWith(QLatin1Char('/'))) {
        rest.chop(1);
    }
    return noLeadingSlashPath(rest);
}

bool isPathWindowsDrivePartitionRoot(const QString &path)
{
    if (path.size() < 2 || path.size() > 3 || !path.at(0).isLetter() || path.at(1) != QLatin1Char(':')) {
        return false;
    }
    return path.size() == 2 || path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\');
}

bool fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString canonical1 = QDir(fn1).canonicalPath();
    if (canonical1.isEmpty()) {
        return false;
    }
    const QString canonical2 = QDir(fn2).canonicalPath();
    return canonical1.compare(canonical2, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool fsCasePreserving()
{
    return casePreserving;
}

QString sanitizeForFileName(const QString &name)
{
    static const QString invalid = QStringLiteral("/?<>\\:*|\"");
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (!invalid.contains(c) && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) {
            result.append(c);
        }
    }
    return result;
}

QString fileNameForGuiUse(const QString &name)
{
    return name;
}

void sortFilenames(QStringList &fileNames)
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(fileNames.begin(), fileNames.end(), collator);
}

namespace {
// A conflict tag without its closing parenthesis.
QString openConflictTag(const QDateTime &dateTime, const QString &user)
{
    QString tag = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString sanitizedUser = sanitizeForFileName(user);
        sanitizedUser.replace(QLatin1Char('('), QLatin1Char('_')).replace(QLatin1Char(')'), QLatin1Char('_'));
        tag += sanitizedUser + QLatin1Char(' ');
    }
    return tag + dateTime.toString(QLatin1String(conflictDateFormat));
}

QString openCaseClashTag(const QDateTime &dateTime)
{
    return QStringLiteral(" (case clash from ") + dateTime.toString(QLatin1String(conflictDateFormat));
}

// fileName without openTag and what closes it (")" or " <counter>)") in its last
// component; empty when that component does not carry the tag.
QString withoutTag(const QString &fileName, const QString &openTag)
{
    const qsizetype start = fileName.lastIndexOf(openTag);
    if (start < 0 || start < fileName.lastIndexOf(QLatin1Char('/'))) {
        return {};
    }
    static const QRegularExpression closing(QStringLiteral("\\G( [0-9]+)?\\)"));
    const QRegularExpressionMatch match = closing.match(fileName, start + openTag.size());
    return match.hasMatch() ? fileName.left(start) + fileName.mid(match.capturedEnd()) : QString();
}

// The first name of fileName with openTag (closed, then with a counter 2, 3, ... before
// the parenthesis) that isTaken refuses not. A file that carries the tag already gets a
// counter instead of the same tag twice.
QString freeTaggedName(
    const QString &fileName, const QString &openTag, const std::function<bool(const QString &)> &isTaken)
{
    QString base = withoutTag(fileName, openTag);
    int counter = base.isEmpty() ? 1 : 2;
    if (base.isEmpty()) {
        base = fileName;
    }
    constexpr int maxCounter = 9999; // beyond it the rename reports the clash
    for (;; ++counter) {
        const QString close = counter == 1 ? QStringLiteral(")") : QStringLiteral(" %1)").arg(counter);
        const QString name = insertConflictTag(base, openTag + close);
        if (counter == maxCounter || (name != fileName && !(isTaken && isTaken(name)))) {
            return name;
        }
    }
}
} // namespace

QString makeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user)
{
    return insertConflictTag(fileName, openConflictTag(dateTime, user) + QLatin1Char(')'));
}

QString makeCaseClashConflictFileName(const QString &fileName, const QDateTime &dateTime)
{
    return insertConflictTag(fileName, openCaseClashTag(dateTime) + QLatin1Char(')'));
}

QString makeFreeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user,
    const std::function<bool(const QString &)> &isTaken)
{
    return freeTaggedName(fileName, openConflictTag(dateTime, user), isTaken);
}

QString makeFreeCaseClashConflictFileName(
    const QString &fileName, const QDateTime &dateTime, const std::function<bool(const QString &)> &isTaken)
{
    return freeTaggedName(fileName, openCaseClashTag(dateTime), isTaken);
}

bool isConflictFile(QStringView name)
{
    const QStringView component = lastPathComponent(name);
    if (component.contains(u"_conflict-") || component.contains(u"(conflicted copy")) {
        return true;
    }
    return isCaseClashConflictFile(name);
}

bool isCaseClashConflictFile(QStringView name)
{
    return lastPathComponent(name).contains(u"(case clash from");
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    const auto oldStyle = conflictName.lastIndexOf("_conflict-");
    auto newStyle = conflictName.lastIndexOf("(conflicted copy");
    if (newStyle > 0 && conflictName.at(newStyle - 1) == ' ') {
        --newStyle;
    }
    const auto start = qMax(oldStyle, newStyle);
    if (start == -1) {
        return {};
    }

    const auto lastDot = conflictName.lastIndexOf('.');
    auto end = lastDot > start ? lastDot : conflictName.size();
    if (start == newStyle) {
        const auto paren = conflictName.indexOf(')', start);
        if (paren != -1) {
            end = paren + 1;
        }
    }
    return conflictName.left(start) + conflictName.mid(end);
}

QString octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    constexpr qint64 tb = gb * 1024;

    QString text;
    qint64 unit = 1;
    if (octets >= tb) {
        text = QCoreApplication::translate("Utility", "%L1 TB");
        unit = tb;
    } else if (octets >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        unit = gb;
    } else if (octets >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        unit = mb;
    } else if (octets >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        unit = kb;
    } else {
        text = QCoreApplication::translate("Utility", "%L1 B");
    }

    const double value = static_cast<double>(octets) / static_cast<double>(unit);
    if (value > 9.95 || unit <= kb) {
        return text.arg(std::llround(value));
    }
    return text.arg(value, 0, 'g', 2);
}

QString compactFormatDouble(double value, int precision, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QString text = locale.toString(value, 'f', precision);
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(decimalPoint)) {
            text.chop(decimalPoint.size());
        }
    }
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

QString durationToDescriptiveString1(quint64 msecs)
{
    const Period &period = periods[periodIndex(msecs)];
    return periodText(period, roundedQuotient(msecs, period.msec));
}

QString durationToDescriptiveString2(quint64 msecs)
{
    const std::size_t index = periodIndex(msecs);
    const Period &period = periods[index];
    const QString first = periodText(period, msecs / period.msec);
    if (index + 1 == periods.size()) {
        return first;
    }
    const Period &next = periods[index + 1];
    const quint64 secondCount = roundedQuotient(msecs % period.msec, next.msec);
    if (secondCount == 0) {
        return first;
    }
    return QStringLiteral("%1 %2").arg(first, periodText(next, secondCount));
}

QString timeAgoInWords(const QDateTime &dateTime, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    const auto days = dateTime.daysTo(now);
    if (days >= 1) {
        return QObject::tr("%nd", "delay in days after an activity", static_cast<int>(days));
    }
    const auto seconds = dateTime.secsTo(now);
    if (seconds < 0) {
        return QObject::tr("in the future");
    }
    const auto hours = seconds / 3600;
    if (hours > 0) {
        return QObject::tr("%nh", "delay in hours after an activity", static_cast<int>(hours));
    }
    const auto minutes = std::llround(static_cast<double>(seconds) / 60.0);
    if (minutes != 0) {
        return QObject::tr("%nmin", "delay in minutes after an activity", static_cast<int>(minutes));
    }
    if (seconds >= 5) {
        return QObject::tr("1min", "one minute after activity date and time");
    }
    return QObject::tr("now");
}

QString formatFingerprint(const QByteArray &hex, bool colonSeparated)
{
    QByteArray spaced;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        spaced += hex.mid(i, 2) + ' ';
    }
    QString result = QString::fromLatin1(spaced.trimmed());
    if (colonSeparated) {
        result.replace(QLatin1Char(' '), QLatin1Char(':'));
    }
    return result;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QByteArray userAgentString()
{
    // Every request carries it; the system's part is read once, since QSysInfo reads files
    // for it on each call.
    static const QStringList system{QSysInfo::productType(), QSysInfo::kernelVersion(),
                                    QSysInfo::buildCpuArchitecture(), QSysInfo::currentCpuArchitecture()};
    return QStringLiteral("Mozilla/5.0 (%1) morvel/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
        .arg(QStringLiteral("Windows"), QStringLiteral(TDC_VERSION_FULL), QCoreApplication::applicationName(),
             system.at(0), system.at(1), system.at(2), system.at(3))
        .toLatin1();
}

QByteArray friendlyUserAgentString()
{
    return QStringLiteral("%1 (%2 Desktop Client - %3)")
        .arg(QSysInfo::machineHostName(), QCoreApplication::applicationName(), QStringLiteral("Windows"))
        .toUtf8();
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

QByteArray versionOfInstalledBinary(const QString &command)
{
    Q_UNUSED(command)
    return {};
}

qint64 freeDiskSpace(const QString &path)
{
    struct statvfs stat;
    if (statvfs(QFile::encodeName(FileSystem::longWinPath(path)).constData(), &stat) != 0) {
        return -1;
    }
    return static_cast<qint64>(stat.f_bavail) * static_cast<qint64>(stat.f_frsize);
}

QByteArray normalizeEtag(QByteArray etag)
{
    etag = etag.trimmed();
    // A weak validator (W/"x") stands for the same version as its opaque tag: it is kept,
    // compared and sent back in the one form, so that a request names it as "x".
    if (etag.startsWith("W/")) {
        etag.remove(0, 2);
    }
    // Some servers and proxies append "-gzip" to the ETag of a compressed reply.
    etag.replace("-gzip", "");
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        etag = etag.mid(1, etag.size() - 2);
    }
    etag.squeeze();
    return etag;
}

QDateTime qDateTimeFromTime_t(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000);
}

qint64 qDateTimeToTime_t(const QDateTime &dateTime)
{
    return dateTime.toMSecsSinceEpoch() / 1000;
}

int convertSizeToInt(quint64 &size)
{
    constexpr quint64 limit = std::numeric_limits<int>::max();
    if (size > limit) {
        size = limit;
    }
    return static_cast<int>(size);
}

quint32 convertSizeToDWORD(quint64 &size)
{
    constexpr quint64 limit = std::numeric_limits<quint32>::max();
    if (size > limit) {
        size = limit;
    }
    return static_cast<quint32>(size);
}

quint32 convertSizeToUint(quint64 &size)
{
    return convertSizeToDWORD(size);
}

int rand()
{
    return static_cast<int>((static_cast<quint64>(QRandomGenerator::global()->generate()) * 32767) >> 32);
}

void sleep(int seconds)
{
    QThread::sleep(seconds);
}

void usleep(int microseconds)
{
    QThread::usleep(microseconds);
}

void crash()
{
    std::abort();
}

bool writeRandomFile(const QString &fileName, int size)
{
    if (size == -1) {
        size = rand();
    }
    QString text(size, Qt::Uninitialized);
    for (QChar &c : text) {
        c = QChar(rand() % 128);
    }

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
    return true;
}

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    addLapTime(QStringLiteral("_STOPWATCH_END"));
    const quint64 duration = _timer.elapsed();
    _timer.invalidate();
    return duration;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    if (!_timer.isValid()) {
        start();
    }
    const quint64 elapsed = _timer.elapsed();
    _lapTimes.insert(lapName, elapsed);
    return elapsed;
}

quint64 StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 duration = durationOfLap(lapName);
    if (duration == 0) {
        return {};
    }
    return _startTime.addMSecs(static_cast<qint64>(duration));
}

} // namespace TDC::Utility
