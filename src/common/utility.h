#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

namespace TDC::Utility {

// Paths and URLs. "/" is the only separator these functions look at.
VOREL_EXPORT QString leadingSlashPath(const QString &path);
// Removes at most one leading slash; "/" stays "/".
VOREL_EXPORT QString noLeadingSlashPath(const QString &path);
// An empty path gives "/".
VOREL_EXPORT QString trailingSlashPath(const QString &path);
// Removes at most one trailing slash; "/" stays "/".
VOREL_EXPORT QString noTrailingSlashPath(const QString &path);
// url with concatPath joined to its path by exactly one "/" and its query replaced
// by queryItems (an empty query removes it).
VOREL_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});
// A full server path made relative to the sync root on the server; a path outside
// the root comes back unchanged.
VOREL_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath,
                                                            const QString &remoteSyncRoot);
// A letter, a colon and optionally one slash or backslash.
VOREL_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);
// Both name the same existing directory (ignoring case on case-preserving file systems).
VOREL_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);
// Whether names that differ only in letter case denote the same file. Fixed when the
// library loads, from "TANDREL_TEST_CASE_PRESERVING" (unset or empty: true).
VOREL_EXPORT bool fsCasePreserving();
// name without / ? < > \ : * | " and without control and format characters.
VOREL_EXPORT QString sanitizeForFileName(const QString &name);
VOREL_EXPORT QString fileNameForGuiUse(const QString &name);
// Natural, case-insensitive order of the current locale ("file2" before "file10").
VOREL_EXPORT void sortFilenames(QStringList &fileNames);

// Conflict files.
// "a/report.txt" becomes "a/report (conflicted copy Ann _work_ 2026-11-04 120000).txt".
VOREL_EXPORT QString makeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user);
// "a/report.txt" becomes "a/report (case clash from 2026-11-04 120000).txt".
VOREL_EXPORT QString makeCaseClashConflictFileName(const QString &fileName, const QDateTime &dateTime);
// The same names, free: when isTaken refuses the name, a counter goes before the closing
// parenthesis ("a/report (conflicted copy 2026-11-04 120000 2).txt", then 3, ...). A copy of a
// copy with the same tag gets a counter instead of the tag twice; fileName itself is never
// the answer.
VOREL_EXPORT QString makeFreeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user,
    const std::function<bool(const QString &)> &isTaken);
VOREL_EXPORT QString makeFreeCaseClashConflictFileName(
    const QString &fileName, const QDateTime &dateTime, const std::function<bool(const QString &)> &isTaken);
// Only the last path component is looked at.
VOREL_EXPORT bool isConflictFile(QStringView name);
VOREL_EXPORT bool isCaseClashConflictFile(QStringView name);
// The path the conflict copy was made from; empty for a name without a conflict tag.
VOREL_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

// Texts for people.
VOREL_EXPORT QString octetsToString(qint64 octets);
VOREL_EXPORT QString compactFormatDouble(double value, int precision, const QString &unit = QString());
// In one rounded unit, such as "2 minute(s)".
VOREL_EXPORT QString durationToDescriptiveString1(quint64 msecs);
// In the largest fitting unit and the next one, such as "1 hour(s) 30 minute(s)".
VOREL_EXPORT QString durationToDescriptiveString2(quint64 msecs);
// The age of dateTime as seen at from (an invalid from means now, in UTC).
VOREL_EXPORT QString timeAgoInWords(const QDateTime &dateTime, const QDateTime &from = QDateTime());
// "a1b2c3" gives "a1:b2:c3", or "a1 b2 c3" without colons.
VOREL_EXPORT QString formatFingerprint(const QByteArray &hex, bool colonSeparated = true);
VOREL_EXPORT QString escape(const QString &text);

// System facts and small functions.
VOREL_EXPORT QByteArray userAgentString();
VOREL_EXPORT QByteArray friendlyUserAgentString();
VOREL_EXPORT QString platformName();
VOREL_EXPORT QByteArray versionOfInstalledBinary(const QString &command = QString());
// Bytes available to the calling user on the volume that holds path; -1 when unknown.
VOREL_EXPORT qint64 freeDiskSpace(const QString &path);
// The opaque tag of an ETag: without the weak prefix, the surrounding quotes and any
// "-gzip" a compressing server or proxy added.
VOREL_EXPORT QByteArray normalizeEtag(QByteArray etag);
VOREL_EXPORT QDateTime qDateTimeFromTime_t(qint64 seconds);
VOREL_EXPORT qint64 qDateTimeToTime_t(const QDateTime &dateTime);
// Clamp to the target type and write the clamped value back into size.
VOREL_EXPORT int convertSizeToInt(quint64 &size);
VOREL_EXPORT quint32 convertSizeToDWORD(quint64 &size);
VOREL_EXPORT quint32 convertSizeToUint(quint64 &size);
// Uniform in 0..32766.
VOREL_EXPORT int rand();
VOREL_EXPORT void sleep(int seconds);
VOREL_EXPORT void usleep(int microseconds);
// Terminates the process abnormally at once, so that crash handling runs.
[[noreturn]] VOREL_EXPORT void crash();
// size characters with codes 0..127 (-1: a random size); false when the file cannot be opened.
VOREL_EXPORT bool writeRandomFile(const QString &fileName, int size = -1);

// A timer with named lap times, in milliseconds since start.
class VOREL_EXPORT StopWatch
{
public:
    void start();
    // Records the lap "_STOPWATCH_END" and stops; laps and start time stay.
    quint64 stop();
    // Stops, sets the start time to the epoch and forgets all laps.
    void reset();
    quint64 addLapTime(const QString &lapName);
    // 0 for an unknown lap.
    quint64 durationOfLap(const QString &lapName) const;
    // Invalid for an unknown lap or one recorded at 0 ms.
    QDateTime timeOfLap(const QString &lapName) const;
    QDateTime startTime() const { return _startTime; }

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

} // namespace TDC::Utility

// The members that stand in for Windows-only interfaces.
#include "utility_win.h"
