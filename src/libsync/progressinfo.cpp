/*
 * Counts the files and bytes of one sync run and turns them into a speed and a remaining time.
 * Totals grow through adjustTotalsForFile; setProgressItem and setProgressComplete then move the
 * completed amounts, and both end in recomputeCompletedSize, which rebuilds the byte count. Totals
 * have to be known before completions are reported, because completed amounts are capped at them.
 * A timer drives updateEstimates, where the rates and their peaks are refreshed, so the getters
 * only combine stored numbers. The functions at the end turn an item's instruction or status into
 * words and kinds.
 */
#include "progressinfo.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace TDC {

namespace {

// The rates are amounts per step but are read as amounts per second, so another interval here
// would falsify the speeds and remaining times.
constexpr int estimateIntervalMsecs = 1000;

// Items that take part in the progress at all.
bool isCounted(const SyncFileItem &item)
{
    // The same test guards the totals and the completed amounts: an item left out of one is left
    // out of the other, and the run can still reach its total.
    switch (item._instruction) {
    case VorelEnums::VOREL_INSTRUCTION_NONE:
    case VorelEnums::VOREL_INSTRUCTION_IGNORE:
    case VorelEnums::VOREL_INSTRUCTION_ERROR:
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA:
        return false;
    default:
        return true;
    }
}

// Where rate lies between lowFactor and highFactor times peak, as a fraction
// clamped to 0..1.
double fractionOfPeak(double rate, double peak, double lowFactor, double highFactor)
{
    // With peak 10 and factors 0.5 and 0.8, a rate of 5 gives 0, 6.5 gives (6.5 - 5) / 3 = 0.5,
    // and 8 or more gives 1. The peak must be above zero.
    return std::clamp((rate - lowFactor * peak) / ((highFactor - lowFactor) * peak), 0.0, 1.0);
}

} // namespace

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates result;
    result.speed = static_cast<qint64>(_rate);
    // Without a rate there is nothing to divide by: the remaining time stays 0, the same value a
    // finished counter gives.
    if (_rate != 0) {
        const double seconds = static_cast<double>(_totalAmount - _completedAmount) / _rate;
        // Rounded to whole seconds before the conversion: 1000 bytes left at 300 a second take
        // 3.33 s and give 3000.
        result.etaMsecs = static_cast<quint64>(std::llround(seconds)) * 1000;
    }
    return result;
}

void ProgressInfo::Progress::update()
{
    const double smoothing = _smoothing;
    _smoothing = smoothing * 0.7;
    const qint64 delta = _completedAmount - _previousCompleted;
    _previousCompleted = _completedAmount;
    // In the first step smoothing is 1, the old rate weighs 0 and the delta is the rate. In the
    // second it is 0.7 and the weight (1 - 0.7) * 0.9 = 0.27: after a rate of 100, a delta of 200
    // gives 200 * 0.73 + 100 * 0.27 = 173.
    const double oldRateWeight = (1.0 - smoothing) * 0.9;
    _rate = static_cast<double>(delta) * (1.0 - oldRateWeight) + _rate * oldRateWeight;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    // The cap keeps remaining() from going negative, which estimates() would turn into a huge
    // unsigned time.
    _completedAmount = std::min(completed, _totalAmount);
    _previousCompleted = std::min(_previousCompleted, _completedAmount);
}

ProgressInfo::ProgressInfo()
{
    // Only wired here; the timer first ticks after startEstimateUpdates.
    connect(&_estimateTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

ProgressInfo::~ProgressInfo() = default;

void ProgressInfo::reset()
{
    _phase = RunStarting;
    _itemsInProgress.clear();
    _discoveringRemoteFolder.clear();
    _discoveringLocalFolder.clear();
    _byteProgress = Progress();
    _fileCountProgress = Progress();
    _completedJobsSize = 0;
    // The peaks learned in the last run go too, so its speed does not colour the next run's
    // optimistic time.
    _peakBytesPerSecond = initialPeakBytesPerSecond;
    _peakFilesPerSecond = initialPeakFilesPerSecond;
    _estimateTimer.stop();
    _latestCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _estimateTimer.start(estimateIntervalMsecs);
}

bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    // Folders and items that are or become placeholders transfer no content, whatever their
    // instruction.
    if (item.isDirectory() || item._type == VorelEnums::ItemTypeVirtualFile
        || item._type == VorelEnums::ItemTypeVirtualFileDehydration) {
        return false;
    }
    // A removal or rename still counts as a file but adds no bytes.
    switch (item._instruction) {
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_CONFLICT:
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
        return true;
    default:
        return false;
    }
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!isCounted(item)) {
        return;
    }
    // One item may stand for several. setProgressComplete adds the same number, or the count would
    // miss its total.
    _fileCountProgress._totalAmount += item._affectedItems;
    if (isSizeDependent(item)) {
        _byteProgress._totalAmount += item._size;
    }
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!isCounted(item)) {
        return;
    }
    // The first report creates the entry; later ones replace the item but keep its smoothed rate.
    ProgressItem &progressItem = _itemsInProgress[item._file];
    progressItem._fileItem = item;
    // The total goes in first, since setCompleted caps at it: the other way round a first report
    // would be cut to 0.
    progressItem._itemProgress._totalAmount = item._size;
    progressItem._itemProgress.setCompleted(completed);
    recomputeCompletedSize();
    // An empty item marks a report about running work; setProgressComplete fills it in.
    _latestCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!isCounted(item)) {
        return;
    }
    // The entry leaves before its full size joins the finished bytes, or it would count twice: an
    // item of 100 bytes reported at 60 would add 160.
    _itemsInProgress.remove(item._file);
    _fileCountProgress.setCompleted(_fileCountProgress.completed() + item._affectedItems);
    if (isSizeDependent(item)) {
        _completedJobsSize += item._size;
    }
    recomputeCompletedSize();
    _latestCompletedItem = item;
}

void ProgressInfo::recomputeCompletedSize()
{
    // Summed anew each time, so a transfer that starts over at a lower amount simply lowers the
    // result. 500 finished bytes and two running items at 20 and 30 give 550.
    qint64 completed = _completedJobsSize;
    for (const ProgressItem &progressItem : std::as_const(_itemsInProgress)) {
        if (isSizeDependent(progressItem._fileItem)) {
            completed += progressItem._itemProgress.completed();
        }
    }
    _byteProgress.setCompleted(completed);
}

void ProgressInfo::updateEstimates()
{
    _byteProgress.update();
    _fileCountProgress.update();
    for (ProgressItem &progressItem : _itemsInProgress) {
        progressItem._itemProgress.update();
    }
    // Taken after the rates are refreshed. A run slower than the starting peaks keeps those as its
    // optimistic measure.
    _peakFilesPerSecond = std::max(_peakFilesPerSecond, _fileCountProgress._rate);
    _peakBytesPerSecond = std::max(_peakBytesPerSecond, _byteProgress._rate);
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto it = _itemsInProgress.constFind(item._file);
    // An item that is not in progress gives zero speed and zero time.
    return it == _itemsInProgress.cend() ? Estimates() : it->_itemProgress.estimates();
}

quint64 ProgressInfo::optimisticEta() const
{
    // The two times are added, as if files and bytes went one after the other: 50 files at 10 a
    // second and 4000000 bytes at 2000000 a second give 5000 + 2000 = 7000 ms.
    return static_cast<quint64>(static_cast<double>(_fileCountProgress.remaining()) / _peakFilesPerSecond * 1000
        + static_cast<double>(_byteProgress.remaining()) / _peakBytesPerSecond * 1000);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const Estimates fileEstimate = _fileCountProgress.estimates();
    // With no bytes to move, as in a run of removals, the file rate is all there is to go by.
    if (_byteProgress._totalAmount == 0) {
        return fileEstimate;
    }

    // While many small files go by near the best file rate and hardly any bytes
    // flow, the byte rate alone would predict far too long a time: lean on the
    // optimistic figure then.
    const Estimates sizeEstimate = _byteProgress.estimates();
    const double nearPeakFileRate = fractionOfPeak(_fileCountProgress._rate, _peakFilesPerSecond, 0.5, 0.8);
    const double slowTransfer = 1.0 - fractionOfPeak(_byteProgress._rate, _peakBytesPerSecond, 0.01, 0.1);
    // Files at 65% of their peak give 0.5 and bytes at 1% of theirs give 1, so the product is 0.5
    // and the result lies halfway between the two times.
    const double beOptimistic = nearPeakFileRate * slowTransfer;

    Estimates result;
    result.speed = sizeEstimate.speed;
    result.etaMsecs = static_cast<quint64>((1.0 - beOptimistic) * static_cast<double>(sizeEstimate.etaMsecs)
        + beOptimistic * static_cast<double>(optimisticEta()));
    return result;
}

bool ProgressInfo::trustEta() const
{
    // With an optimistic time of 7 s, anything from 700 s upwards is not trusted. When nothing
    // remains both sides are 0 and the answer is false.
    return totalProgress().etaMsecs < 100 * optimisticEta();
}

namespace Progress {

QString asResultString(const SyncFileItem &item)
{
    // Without a default case a compiler can warn about an instruction that has no text here.
    switch (item._instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case VorelEnums::VOREL_INSTRUCTION_RENAME:
    case VorelEnums::VOREL_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
        // The direction is asked before the type, so an upload reads as one even for an item of a
        // virtual type.
        if (item._direction == SyncFileItem::Up) {
            return QCoreApplication::translate("progress", "Uploaded");
        }
        if (item._type == VorelEnums::ItemTypeVirtualFile) {
            return QCoreApplication::translate("progress", "Virtual file created");
        }
        if (item._type == VorelEnums::ItemTypeVirtualFileDehydration) {
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        }
        return QCoreApplication::translate("progress", "Downloaded");
    case VorelEnums::VOREL_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into conflict file");
    case VorelEnums::VOREL_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case VorelEnums::VOREL_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case VorelEnums::VOREL_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    case VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT:
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into case conflict conflict file");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updated local virtual files metadata");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
    case VorelEnums::VOREL_INSTRUCTION_NONE:
    case VorelEnums::VOREL_INSTRUCTION_EVAL:
        break;
    }
    return QCoreApplication::translate("progress", "Unknown");
}

QString asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleting");
    case VorelEnums::VOREL_INSTRUCTION_RENAME:
    case VorelEnums::VOREL_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moving");
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_CONFLICT:
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
    case VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT:
        // Conflicts follow the direction here, whereas asResultString has one fixed sentence for
        // them.
        return item._direction == SyncFileItem::Up ? QCoreApplication::translate("progress", "Uploading")
                                                   : QCoreApplication::translate("progress", "Downloading");
    case VorelEnums::VOREL_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignoring");
    case VorelEnums::VOREL_INSTRUCTION_STAT_ERROR:
    case VorelEnums::VOREL_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updating local metadata");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updating local virtual files metadata");
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
    case VorelEnums::VOREL_INSTRUCTION_NONE:
    case VorelEnums::VOREL_INSTRUCTION_EVAL:
        break;
    }
    // Where asResultString says "Unknown", this gives an empty text.
    return QString();
}

bool isWarningKind(SyncFileItem::Status status)
{
    // Relies on the order of the enum: a status inserted between the two bounds becomes a warning.
    return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
}

bool isIgnoredKind(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileIgnored;
}

} // namespace Progress

} // namespace TDC
