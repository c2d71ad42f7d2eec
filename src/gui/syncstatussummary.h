#pragma once

#include "accountstate.h"
#include "varentatheme.h"
#include "folderman.h"
#include "syncresult.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>

namespace TDC {

class ProgressInfo;

// The tray header's line of overall sync state of the current account: computed from the
// account's folders (their last results and the progress of a running sync) and its connection.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    // Signed out, or asking the user for new credentials: only the user can bring the account
    // back, the network cannot.
    static bool waitsForSignIn(const AccountState &state)
    {
        return state.state() == AccountState::SignedOut || state.state() == AccountState::AskingCredentials;
    }

    double syncProgress() const { return _syncProgress; }
    // The brand icons are drawn in the mode's icon colour and change with the mode.
    QUrl syncIcon() const;
    bool syncing() const { return _syncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    qint64 totalFiles() const { return _totalFiles; }

    // Follows the account of state; load() takes the current tray user's.
    void attachAccountState(const AccountStatePtr &state);
    void takeOverFolderState(Folder *folder);
    // Progress reports arrive for every transferred chunk; the line takes the first at once
    // and then at most one per interval (500 ms), always ending with the latest: each new text
    // has the open tray window lay the line out and draw it again.
    void takeOverProgress(const ProgressInfo &progress);
    void setProgressInterval(int milliseconds) { _progressTimer.setInterval(milliseconds); }

public slots:
    void load();

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();

private slots:
    void slotShowQueuedProgress();

private:
    // The figures of one progress report; its texts are made only when it is shown, as most
    // reports of a busy run are replaced by the next before.
    struct ProgressFigures
    {
        qint64 totalFiles = 0;
        qint64 currentFile = 0;
        double progress = 0.0;
        qint64 completedSize = 0;
        qint64 totalSize = 0; // 0: the line keeps its detail text
        std::optional<quint64> etaMsecs; // set when the estimate can be trusted
    };

    void showProgress(const ProgressFigures &figures);
    // A folder's state replaces the progress, so a queued report goes first.
    void flushQueuedProgress();
    bool isOfAccount(const Folder *folder) const;
    bool isOffline() const { return _accountState && !_accountState->isConnected(); }
    bool isSignedOut() const { return _accountState && waitsForSignIn(*_accountState); }
    void showSignedOut();
    void slotAccountStateChanged();
    void watchFolderProgress(const FolderMan::Map &folders);
    void showStatus(SyncResult::Status status);
    void showConnectionState();
    void setSyncProgress(double value);
    void setSyncIcon(const QString &brandIcon);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setTotalFiles(qint64 value);
    // Everything of the line but the progress at once.
    void show(bool syncing, const QString &status, const QString &detail, const QString &brandIcon);

    AccountStatePtr _accountState;
    std::set<QString> _failedFolderAliases;
    // A file of the brand icon set; empty for the theme's coloured "state-ok" image, which reads
    // on either background.
    QString _syncIconFile;
    double _syncProgress = 1.0;
    bool _syncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    // Whether the line shows the signed-out state, to follow the account into and out of it.
    bool _signedOutShown = false;
    QHash<Folder *, QMetaObject::Connection> _progressConnections;
    std::optional<ProgressFigures> _queuedProgress;
    QTimer _progressTimer;
    VarentaTheme _theme;
};

} // namespace TDC
