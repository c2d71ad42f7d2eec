#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace TDC {

// The progress of one sync run of one folder: expected and completed files and
// bytes, the byte progress of each transferring item, smoothed speeds and the
// remaining time. The sync run owns one, resets it at every start and hands it
// to the GUI with each progress report.
//
// Only "counted" items take part: every instruction but none, ignore, error and
// update metadata. Only size-dependent items (see isSizeDependent) add bytes.
class TANDREL_SYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    ProgressInfo();
    ~ProgressInfo() override;

    enum Status {
        RunStarting = 0, // the run is being prepared
        Discovering = 1,
        Reconciling = 2, // discovery has finished
        Propagating = 3,
        Finished = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        qint64 speed = 0; // per second: bytes for byte estimates, files for file estimates
        quint64 etaMsecs = 0; // remaining time
    };

    // One counter of bytes or of files with its smoothed rate.
    struct TANDREL_SYNC_EXPORT Progress
    {
        double _rate = 0; // smoothed amount per second
        qint64 _previousCompleted = 0; // completed amount at the previous smoothing step
        double _smoothing = 1.0; // decays by 0.7 at every step
        qint64 _completedAmount = 0;
        qint64 _totalAmount = 0;

        qint64 completed() const { return _completedAmount; }
        qint64 remaining() const { return _totalAmount - _completedAmount; }
        Estimates estimates() const;
        // One smoothing step; runs once a second. The first step takes the
        // measured amount as the rate, later ones weigh the old rate more and
        // more, up to 0.9.
        void update();
        // Capped at the total; a counter that goes backwards lowers the
        // previous mark too, so the next step sees no negative amount.
        void setCompleted(qint64 completed);
    };

    struct ProgressItem
    {
        SyncFileItem _fileItem; // as last reported
        Progress _itemProgress; // the item's bytes
    };

    void reset();
    // Starts refreshing the estimates once a second; called when propagation starts.
    void startEstimateUpdates();
    bool isUpdatingEstimates() const { return _estimateTimer.isActive(); }

    void adjustTotalsForFile(const SyncFileItem &item);
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    Status status() const { return _phase; }
    qint64 totalFiles() const { return _fileCountProgress._totalAmount; }
    qint64 completedFiles() const { return _fileCountProgress.completed(); }
    qint64 totalSize() const { return _byteProgress._totalAmount; }
    qint64 completedSize() const { return _byteProgress.completed(); }
    // The number of the file the GUI says it is working on.
    qint64 currentFile() const { return completedFiles() + _itemsInProgress.size(); }
    Estimates fileProgress(const SyncFileItem &item) const;
    Estimates totalProgress() const;
    // The remaining time if files and bytes went as fast as they ever went in this run.
    quint64 optimisticEta() const;
    // Whether totalProgress()'s remaining time is plausible enough to show.
    bool trustEta() const;

    static bool isSizeDependent(const SyncFileItem &item);

    Status _phase = RunStarting;
    QHash<QString, ProgressItem> _itemsInProgress; // by the item's _file
    SyncFileItem _latestCompletedItem;
    QString _discoveringRemoteFolder;
    QString _discoveringLocalFolder;

public slots:
    // One smoothing step of every counter; the estimate timer runs it.
    void updateEstimates();

private:
    static constexpr double initialPeakFilesPerSecond = 10.0;
    static constexpr double initialPeakBytesPerSecond = 2000000.0;

    void recomputeCompletedSize();

    QTimer _estimateTimer { this };
    Progress _byteProgress;
    Progress _fileCountProgress;
    qint64 _completedJobsSize = 0;
    double _peakFilesPerSecond = initialPeakFilesPerSecond; // highest smoothed rates of this run
    double _peakBytesPerSecond = initialPeakBytesPerSecond;
};

// The words for what is done to an item and for how it ended.
namespace Progress {
TANDREL_SYNC_EXPORT QString asResultString(const SyncFileItem &item);
TANDREL_SYNC_EXPORT QString asActionString(const SyncFileItem &item);
// Every status but NoStatus and Success.
TANDREL_SYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
TANDREL_SYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);
} // namespace Progress

} // namespace TDC
