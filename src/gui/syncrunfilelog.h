#pragma once

#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

namespace TDC {

// A folder's plain-text record of its sync runs in the application-data folder: the folder
// path as the first line (so that the file is found again), a header, then per run a start
// line, lap lines, one line per completed item and a finish line with durations.
class SyncRunFileLog
{
public:
    // The file grows to this size; the next start moves it to "<name>.1".
    static constexpr qint64 maxFileSize = 10LL * 1024 * 1024;

    SyncRunFileLog();
    ~SyncRunFileLog();

    // folderPath is absolute with "/" separators and ends with "/".
    void start(const QString &folderPath);
    void writeLap(const QString &name);
    void writeItem(const SyncFileItem &item);
    void finish();

    // The log file of folderPath in logDir: the first candidate that does not exist or begins
    // with the folder path.
    static QString chooseFileName(const QString &logDir, const QString &folderPath);

private:
    // A run writes a line per item: those reach the file about once a second, the start, lap
    // and finish lines at once.
    enum class Flush { Now, WithinASecond };
    void writeLine(const QString &line, Flush flush = Flush::Now);
    QString durations(bool restartLap);

    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
    QElapsedTimer _sinceFlush;
    static constexpr qint64 flushIntervalMs = 1000;
};

} // namespace TDC
