/*
 * Condenses the sync state of the current user's folders into one status text, detail line, icon
 * and progress value. load binds the summary to that user's account; from then on folder state
 * changes, progress reports and account signals each lead to one of the show methods, which write
 * through setters that signal only real changes. Progress is throttled by _progressTimer, and
 * every state change first flushes what is queued, so that older figures cannot overwrite a newer
 * state. _totalFiles is shared between both paths: progress raises it, and the end of a run sets
 * it back to 0.
 */
#include "syncstatussummary.h"

#include "folder.h"
#include "progressinfo.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <cmath>
#include <utility>

namespace TDC {

namespace {
const QString offlineIcon = QStringLiteral("vel-state-offline.svg");
const QString warningIcon = QStringLiteral("vel-syncstate-warning.svg");
const QString syncingIcon = QStringLiteral("vel-syncstate-syncing.svg");
const QString successIcon = QStringLiteral("vel-syncstate-success.svg");
const QString pausedIcon = QStringLiteral("vel-syncstate-paused.svg");
const QString errorIcon = QStringLiteral("vel-syncstate-error.svg");
const QString infoIcon = QStringLiteral("vel-info.svg");
} // namespace

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncStatusString(tr("All synced!"))
{
    // The icon URL is built from a theme colour, so it changes with the colours even though the
    // file name stays. With no file name set, syncIcon uses another source and needs no signal.
    connect(&_theme, &BaseTheme::themeColorsChanged, this, [this] {
        if (!_syncIconFile.isEmpty()) {
            emit syncIconChanged();
        }
    });
    // Limits progress to about two updates a second; the timer runs only while reports keep
    // coming.
    _progressTimer.setInterval(500);
    connect(&_progressTimer, &QTimer::timeout, this, &SyncStatusSummary::slotShowQueuedProgress);
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::watchFolderProgress);
        // The signal covers folders of every account, so others are filtered out, as is everything
        // before load has attached an account.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (_accountState && isOfAccount(folder)) {
                takeOverFolderState(folder);
            }
        });
    }
}

bool SyncStatusSummary::isOfAccount(const Folder *folder) const
{
    return folder && _accountState && folder->accountState() == _accountState.data();
}

// Rebuilds the summary for the current user. The account has to be attached first, because
// isOfAccount compares folders with it in all later steps. Without a user the summary stays as it
// was.
void SyncStatusSummary::load()
{
    auto *users = UserModel::instance();
    const User *user = users ? users->currentUser() : nullptr;
    if (!user) {
        return;
    }
    attachAccountState(user->accountState());
    // Failures of the previous account must not hold back "All synced!" for this one; the loop
    // below enters the current ones again.
    _failedFolderAliases.clear();
    const FolderMan::Map folders = FolderMan::instance() ? FolderMan::instance()->map() : FolderMan::Map();
    watchFolderProgress(folders);
    bool any = false;
    for (auto *folder : folders) {
        if (isOfAccount(folder)) {
            any = true;
            takeOverFolderState(folder);
        }
    }
    // Without a folder no state was taken over, so the text has to come from the connection alone.
    if (!any) {
        showConnectionState();
    }
}

void SyncStatusSummary::attachAccountState(const AccountStatePtr &state)
{
    // Leaving early for the same state keeps its signals from being connected a second time.
    if (state == _accountState) {
        return;
    }
    if (_accountState) {
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showConnectionState);
        disconnect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::slotAccountStateChanged);
    }
    _accountState = state;
    _signedOutShown = false;
    if (_accountState) {
        connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showConnectionState);
        connect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::slotAccountStateChanged);
    }
}

void SyncStatusSummary::watchFolderProgress(const FolderMan::Map &folders)
{
    // Connections to folders gone from the map go with them; the others follow the account.
    for (auto it = _progressConnections.begin(); it != _progressConnections.end();) {
        // A folder gone from the map may already be destroyed. Its pointer is only compared here,
        // and the short-circuit keeps isOfAccount from reading through it.
        if (!folders.values().contains(it.key()) || !isOfAccount(it.key())) {
            disconnect(it.value());
            it = _progressConnections.erase(it);
        } else {
            ++it;
        }
    }
    for (auto *folder : folders) {
        // load and folderListChanged both come through here, so folders already connected are
        // skipped; a second connection would deliver each progress report twice.
        if (isOfAccount(folder) && !_progressConnections.contains(folder)) {
            _progressConnections.insert(folder, connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::takeOverProgress));
        }
    }
}

// Shows one folder's new state, with sign-out and offline taking precedence over its sync result.
// It also keeps the list of failed folders that showStatus consults.
void SyncStatusSummary::takeOverFolderState(Folder *folder)
{
    // A report still waiting for the timer would otherwise replace the state shown below up to
    // half a second later.
    flushQueuedProgress();
    if (isSignedOut()) {
        showSignedOut();
        return;
    }
    if (isOffline()) {
        const bool terms = _accountState->state() == AccountState::NeedToSignTermsOfService;
        setTotalFiles(0);
        show(false, tr("Offline"), terms ? tr("You need to accept the terms of service") : QString(),
             offlineIcon);
        return;
    }
    const SyncResult result = folder->syncResult();
    SyncResult::Status status = result.status();
    switch (status) {
    case SyncResult::Success:
    case SyncResult::Problem:
        // Only conflicts decide between these two. A Problem result with no conflict items counts
        // as Success, while a Success result with one old conflict counts as Problem.
        status = result.numNewConflictItems() + result.numOldConflictItems() > 0 ? SyncResult::Problem : SyncResult::Success;
        break;
    case SyncResult::Undefined:
    // Both are shown as a running sync.
    case SyncResult::SyncPrepare:
        status = SyncResult::SyncRunning;
        break;
    default:
        break;
    }
    // A folder leaves the list only through Success: while it is running or paused again, its
    // earlier failure still counts.
    if (status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError) {
        _failedFolderAliases.insert(folder->alias());
    } else if (status == SyncResult::Success) {
        _failedFolderAliases.erase(folder->alias());
    }
    showStatus(status);
}

void SyncStatusSummary::showStatus(SyncResult::Status status)
{
    if (isSignedOut()) {
        showSignedOut();
        return;
    }
    if (isOffline()) {
        setTotalFiles(0);
        show(false, tr("Offline"), QString(), offlineIcon);
        return;
    }
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        setTotalFiles(0);
        show(false, tr("Some files could not be synced!"), tr("See below for warnings"),
             warningIcon);
        return;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        // The total is deliberately left alone here. It is 0 until progress has reported files,
        // which tells the check for changes from the transfer.
        show(true, _totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"), QString(),
             syncingIcon);
        return;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        // One folder's success does not speak for the others. If A has failed and B succeeds, "All
        // synced!" is held back; when A succeeds later its alias is erased first, and the text
        // appears.
        if (_failedFolderAliases.empty()) {
            setTotalFiles(0);
            show(false, tr("All synced!"), QString(), successIcon);
        }
        return;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setTotalFiles(0);
        show(false, tr("Sync paused"), QString(), pausedIcon);
        return;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setTotalFiles(0);
        show(false, tr("Some files couldn't be synced!"), tr("See below for errors"), errorIcon);
        return;
    }
}

// Derives the summary from the account and its folders without any sync result. Signed out is
// tested first, then offline, then whether the account has a folder at all.
void SyncStatusSummary::showConnectionState()
{
    flushQueuedProgress();
    // Remembered so that slotAccountStateChanged can tell a sign-in or sign-out from other state
    // changes.
    _signedOutShown = isSignedOut();
    if (_signedOutShown) {
        showSignedOut();
        return;
    }
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (isOffline()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(offlineIcon);
        return;
    }
    const FolderMan::Map folders = FolderMan::instance() ? FolderMan::instance()->map() : FolderMan::Map();
    const bool anyFolder = std::any_of(folders.cbegin(), folders.cend(), [this](const Folder *f) { return isOfAccount(f); });
    if (_accountState && anyFolder) {
        setSyncStatusString(tr("All synced!"));
        // An empty name makes syncIcon return the general theme's "ok" icon.
        setSyncIcon(QString());
    } else {
        // Nothing is paused: there is nothing to sync.
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(infoIcon);
    }
}

void SyncStatusSummary::showSignedOut()
{
    setTotalFiles(0);
    show(false, tr("Signed out"), tr("Sign in to sync again"), offlineIcon);
}

void SyncStatusSummary::slotAccountStateChanged()
{
    // An account can sign out or in while it is not connected: isConnectedChanged does not
    // tell those changes.
    if (isSignedOut() != _signedOutShown) {
        showConnectionState();
    }
}

// Turns a report into figures for display and either shows them at once or queues them. The totals
// are raised to at least the completed or current value, so the text never reads "5 of 4".
void SyncStatusSummary::takeOverProgress(const ProgressInfo &progress)
{
    ProgressFigures figures;
    const qint64 completedSize = progress.completedSize();
    const qint64 completedFiles = progress.completedFiles();
    const qint64 totalSize = std::max(progress.totalSize(), completedSize);
    figures.currentFile = progress.currentFile();
    figures.totalFiles = std::max(progress.totalFiles(), figures.currentFile);

    qint64 percent = 0;
    if (figures.totalFiles >= 1) {
        // Bytes and files are added up, so runs that move no data still advance: 0 bytes and 3 of
        // 4 files give 75. With 300 of 1000 bytes and 2 of 10 files, 302 / 1010 rounds to 30,
        // stored as 0.3. The check for at least one file rules out a division by zero.
        percent = std::llround(double(completedSize + completedFiles) / double(totalSize + figures.totalFiles) * 100.0);
    }
    figures.progress = double(std::clamp<qint64>(percent, 0, 100)) / 100.0;
    figures.completedSize = completedSize;
    figures.totalSize = totalSize;
    // Otherwise the estimate stays unset, and showProgress leaves out the time left.
    if (totalSize > 0 && progress.trustEta()) {
        figures.etaMsecs = progress.totalProgress().etaMsecs;
    }

    // Only the newest figures are kept. Of reports at 0, 100 and 300 msec, the first is shown at
    // once, the second is replaced, and the third appears at the 500 msec tick.
    if (_progressTimer.isActive()) {
        _queuedProgress = figures;
        return;
    }
    showProgress(figures);
    _progressTimer.start();
}

void SyncStatusSummary::slotShowQueuedProgress()
{
    // A whole interval passed without news: the timer stops, and the next report is shown
    // immediately again.
    if (!_queuedProgress) {
        _progressTimer.stop();
        return;
    }
    // The exchange empties the slot, so the same figures are not shown again at the next tick.
    showProgress(*std::exchange(_queuedProgress, std::nullopt));
}

// Ends the throttling and shows what was waiting, so the last report of a run is not lost and the
// caller's own state comes after it.
void SyncStatusSummary::flushQueuedProgress()
{
    _progressTimer.stop();
    if (_queuedProgress) {
        showProgress(*std::exchange(_queuedProgress, std::nullopt));
    }
}

void SyncStatusSummary::showProgress(const ProgressFigures &figures)
{
    // Must run before setTotalFiles, as it looks at the previous total: 0 means that these are the
    // first figures of a run.
    if (_totalFiles <= 0 && figures.totalFiles > 0) {
        setSyncStatusString(tr("Syncing"));
    }
    setTotalFiles(figures.totalFiles);
    setSyncProgress(figures.progress);
    // Without bytes to transfer the detail line keeps its current text.
    if (figures.totalSize > 0) {
        const QString completedText = Utility::octetsToString(figures.completedSize);
        const QString totalText = Utility::octetsToString(figures.totalSize);
        setSyncStatusDetailString(figures.etaMsecs
                                      ? tr("%1 of %2 · %3 left")
                                            .arg(completedText, totalText,
                                                 Utility::durationToDescriptiveString1(*figures.etaMsecs))
                                      : tr("%1 of %2").arg(completedText, totalText));
    }
    if (figures.totalFiles > 0) {
        setSyncStatusString(tr("Syncing file %1 of %2").arg(figures.currentFile).arg(figures.totalFiles));
    }
}

void SyncStatusSummary::show(bool syncing, const QString &status, const QString &detail, const QString &brandIcon)
{
    setSyncing(syncing);
    setSyncStatusString(status);
    setSyncStatusDetailString(detail);
    setSyncIcon(brandIcon);
}

QUrl SyncStatusSummary::syncIcon() const
{
    if (_syncIconFile.isEmpty()) {
        return Theme::instance()->syncStatusOk();
    }
    return QUrl(_theme.coloredIcon(_syncIconFile, _theme.iconDarkColor()));
}

void SyncStatusSummary::setSyncProgress(double value)
{
    // Exact comparison works because the values are whole percents divided by 100: equal percents
    // give equal doubles, and bindings update only when the percent moves.
    if (value != _syncProgress) {
        _syncProgress = value;
        emit syncProgressChanged();
    }
}

void SyncStatusSummary::setSyncIcon(const QString &brandIcon)
{
    if (brandIcon != _syncIconFile) {
        _syncIconFile = brandIcon;
        emit syncIconChanged();
    }
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (value != _syncing) {
        _syncing = value;
        emit syncingChanged();
    }
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (value != _syncStatusString) {
        _syncStatusString = value;
        emit syncStatusStringChanged();
    }
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (value != _syncStatusDetailString) {
        _syncStatusDetailString = value;
        emit syncStatusDetailStringChanged();
    }
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    // Going back to 0 is what makes the next run begin with "Checking folder changes" again.
    if (value != _totalFiles) {
        _totalFiles = value;
        emit totalFilesChanged();
    }
}

} // namespace TDC
