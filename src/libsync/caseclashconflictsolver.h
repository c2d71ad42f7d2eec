#pragma once

#include "accountfwd.h"
#include "tandrelsynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace TDC {

class SyncJournalDb;

// Resolves a case clash for the user: renames the clashing file on the server to a name
// the user picks, then forgets the case-clash record and puts the local clash copy in
// the trash, so that the next sync brings the renamed file down. Asynchronous: it
// reports through its two properties and the done and failed signals.
class TANDREL_SYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // targetFilePath: full local path of the file whose server copy is renamed;
    // conflictFilePath: full local path of the case-clash copy.
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                            const QString &remotePath, const QString &localPath, AccountPtr account,
                            SyncJournalDb *journal, QObject *parent = nullptr);

    bool allowedToRename() const { return _renameAllowed; }
    QString errorString() const { return _errorText; }

signals:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

public slots:
    // Renames the server file to newFilename, a path relative to the sync folder.
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private slots:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    QString remoteNewFilename() const;
    QString remoteTargetFilePath() const;
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void refuse(const QString &errorText);
    void setErrorText(const QString &errorText);
    void forgetConflictCopy();

    AccountPtr _serverAccount;
    QString _clashTargetPath;
    QString _conflictCopyPath;
    QString _requestedName;
    QString _folderRemotePath;
    QString _folderLocalPath;
    QString _errorText;
    SyncJournalDb *_journalDb;
    bool _renameAllowed = false;
};

} // namespace TDC
