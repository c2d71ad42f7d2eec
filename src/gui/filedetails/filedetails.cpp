/*
 * Describes one local file for a details view: size, age, icon, lock text, sharing and tags.
 * setLocalPath() drives it: it moves the file watcher to the new path, finds the sync folder,
 * reads the file's journal record and from that sets the lock text, then the parts that need an
 * account. Afterwards the watcher refreshes the values read from disk, and a timer recomputes the
 * lock text while the file is locked. The folder lookup is shared by all instances and can be
 * replaced.
 */
#include "filedetails.h"

#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcFileDetails, "cirrane.gui.filedetails", QtInfoMsg)

namespace {
    // Built on first use and returned by reference, so that setFolderLookup() can assign to it.
    // While it is empty, FolderMan is asked instead.
    FileDetails::FolderLookup &folderLookup()
    {
        static FileDetails::FolderLookup lookup;
        return lookup;
    }
} // namespace

Folder *FileDetails::folderForPath(const QString &localPath)
{
    if (folderLookup()) {
        return folderLookup()(localPath);
    }
    return FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
}

// Takes effect at the next lookup; a folder already found by an instance stays. An empty lookup
// brings FolderMan back.
void FileDetails::setFolderLookup(const FolderLookup &lookup)
{
    folderLookup() = lookup;
}

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
    , _filelockStateUpdateTimer(this)
{
    // Every six seconds: the text counts whole minutes, so it lags behind by a few seconds at
    // most.
    _filelockStateUpdateTimer.setInterval(6000);
    connect(&_filelockStateUpdateTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
    // The path may be a file or a folder, and QFileSystemWatcher reports the two through different
    // signals.
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    connect(&_fileWatcher, &QFileSystemWatcher::directoryChanged, this, &FileDetails::refreshFileDetails);
}

FileDetails::~FileDetails() = default;

// An empty path is ignored and the current file stays. There is no test for an equal path, so
// setting the same one again reloads its record.
void FileDetails::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty()) {
        return;
    }
    if (!_localPath.isEmpty()) {
        // Without this, changes to the previous file would go on refreshing the details of the new
        // one.
        _fileWatcher.removePath(_localPath);
    }
    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    emit localPathChanged();
    _fileWatcher.addPath(localPath);

    _folder = folderForPath(localPath);
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << localPath << "will not load file details.";
        return;
    }

    // Every path starts from a fresh record: one without a journal row must not show the
    // lock or the tags of the file before it.
    _relativePath = localPath.mid(_folder->cleanPath().size() + 1);
    _fileRecord = SyncJournalFileRecord();
    // A failed read is only logged: the steps below go on with the empty record, which means no
    // lock and a tag path taken from _relativePath.
    if (!_folder->journalDb()->getFileRecord(_relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << localPath << "will not load file details.";
    }

    // Copied first, as updateLockExpireString() reads this member. Both steps need only the
    // journal, so they run before the account is looked for.
    _filelockState = _fileRecord._lockstate;
    updateLockExpireString();

    const auto *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << localPath
                                 << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << localPath << "will not correctly load file details.";
        return;
    }
    _sharingAvailable = account->capabilities().shareAPI();
    // Has to stay below the two account checks, because it dereferences the folder, its account
    // state and the account without testing them.
    updateFileTagModel();
    emit isFolderChanged();
    emit fileChanged();
}

// QFileInfo caches what it read, so without refresh() the size and time would stay old. The
// journal record, the lock and the tags are not read again here.
void FileDetails::refreshFileDetails()
{
    _fileInfo.refresh();
    emit isFolderChanged();
    emit fileChanged();
}

// Binary units with two decimals: 1536 bytes read as 1.50 KiB in an English locale.
QString FileDetails::sizeString() const
{
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    return lastChangedText(_fileInfo.lastModified().secsTo(QDateTime::currentDateTime()));
}

// Takes the largest unit that fits and rounds down: 5400 seconds are below 86400, and 5400 / 3600
// gives 1 hour. A month counts as 30 days and a year as 12 such months, so 360 days already read
// as 1 year.
QString FileDetails::lastChangedText(qint64 secondsAgo)
{
    const auto count = [](qint64 value) { return int(value); };
    if (secondsAgo < 0) {
        // A time in the future (a clock ahead of ours) would leave the count out of the text.
        secondsAgo = 0;
    }
    if (secondsAgo < 60) {
        return tr("%n second(s) ago", "seconds elapsed since file last modified", count(secondsAgo));
    }
    if (secondsAgo < 3600) {
        return tr("%n minute(s) ago", "minutes elapsed since file last modified", count(secondsAgo / 60));
    }
    if (secondsAgo < 86400) {
        return tr("%n hour(s) ago", "hours elapsed since file last modified", count(secondsAgo / 3600));
    }
    if (secondsAgo < 2592000) {
        return tr("%n day(s) ago", "days elapsed since file last modified", count(secondsAgo / 86400));
    }
    if (secondsAgo < 31104000) {
        return tr("%n month(s) ago", "months elapsed since file last modified", count(secondsAgo / 2592000));
    }
    return tr("%n year(s) ago", "years elapsed since file last modified", count(secondsAgo / 31104000));
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

void FileDetails::updateLockExpireString()
{
    if (_filelockState._locked) {
        // Starting a running timer would begin its interval anew, so it is started only when idle.
        if (!_filelockStateUpdateTimer.isActive()) {
            _filelockStateUpdateTimer.start();
        }
        // Times are in seconds: a lock taken at 1000 with a timeout of 1800 expires at 2800, and
        // at 2500 the remaining 300 seconds read as 5 minutes. Less than a minute, or an expiry
        // already past, reads as 0.
        const qint64 expiry = _filelockState._lockTime + _filelockState._lockTimeout;
        const qint64 remainingSeconds = expiry - QDateTime::currentSecsSinceEpoch();
        const int minutes = remainingSeconds > 0 ? int(remainingSeconds / 60) : 0;
        _lockExpireString = tr("Locked by %1 - Expires in %n minute(s)", "remaining time before lock expires", minutes)
                                .arg(_filelockState._lockOwnerDisplayName);
    } else {
        _filelockStateUpdateTimer.stop();
        _lockExpireString.clear();
    }
    emit lockExpireStringChanged();
}

void FileDetails::updateFileTagModel()
{
    // Without a journal row the record has no path of its own, so the one cut from the local path
    // stands in.
    const QString recordPath = _fileRecord.isValid() ? _fileRecord.path() : _relativePath;
    QString serverPath = _folder->remotePathTrailingSlash() + recordPath;
    const auto vfs = _folder->vfs();
    // In suffix mode a placeholder's local name carries an ending that the server's does not: with
    // the suffix ".x", "/Remote/Docs/a.txt.x" becomes "/Remote/Docs/a.txt".
    if (_fileRecord.isVirtualFile() && vfs && vfs->mode() == Vfs::WithSuffix) {
        const QString suffix = vfs->fileSuffix();
        if (!suffix.isEmpty() && serverPath.endsWith(suffix)) {
            serverPath.chop(suffix.size());
        }
    }
    // The views let go of the old model before it goes.
    auto previous = std::exchange(_fileTagModel,
                                  std::make_unique<FileTagModel>(serverPath, _folder->accountState()->account()));
    emit fileTagModelChanged();
    // Null on the first call. release() takes the old model from its unique_ptr, which would
    // otherwise delete it at the end of this method instead of from the event loop.
    if (previous) {
        previous.release()->deleteLater();
    }
}

} // namespace TDC
