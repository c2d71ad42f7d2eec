#pragma once

#include "tandrelsynclib.h"

#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>
#include <mutex>

namespace TDC {

// The category of the permanent-delete log: every line logged in it also goes to
// "permanent_delete.log". It has every message type enabled.
TANDREL_SYNC_EXPORT const QLoggingCategory &lcPermanentDeleteLog();

// The process-wide log facility, installed as Qt's message handler. It formats every
// message with one fixed pattern, keeps the last 20 lines for the crash log, writes
// the main log and the permanent-delete log, rotates, compresses and expires them,
// and hands each line to the log window.
class TANDREL_SYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    bool isLoggingToFile() const;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    QString logFile() const;
    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);

    void setLogExpire(int expireHours);

    QString logDir() const;
    void setLogDir(const QString &dir);

    void setLogFlush(bool flush);
    // Writes what the log streams still hold to their files.
    void flush();

    bool logDebug() const;
    void setLogDebug(bool debug);

    // The private folder for the temporary-folder mode, below the user's runtime
    // folder; empty when there is no usable runtime folder.
    QString temporaryFolderLogDirPath() const;
    // A folder only this user can enter: created with mode 0700 (its parents as needed), or an
    // existing real folder that this user owns and that grants nothing to group or others.
    static bool ensurePrivateFolder(const QString &path);
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

public slots:
    void enterNextLogFile(const QString &baseFileName, TDC::Logger::LogType type);

private:
    explicit Logger(QObject *parent = nullptr);

    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name);
    void closeNoLock();
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void dumpCrashLog();

    QFile _logFile;
    bool _doFileFlush = false;
    int _linesCounter = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    std::unique_ptr<QTextStream> _logstream;
    mutable std::recursive_mutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QStringList _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _openFailureReported = false;
};

} // namespace TDC
