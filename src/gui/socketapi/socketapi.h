#pragma once

#include "socketapijob.h"
#include "socketlistener.h"
#include "pinstate.h"
#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <optional>

class QLocalSocket;

namespace TDC {

class Folder;

// The line protocol for file-manager extensions on a local socket of this user: they ask for
// the sync state of the files they show, get pushes when states change and sync roots come and
// go, build their context menu and send back the entry the user picked.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    // What a command knows about one local path.
    struct FileData
    {
        static FileData fromLocalFile(const QString &localFile);

        SyncJournalFileRecord journalRecord() const;
        // The folder's own root: synced with the server path the folder maps to, though the
        // journal holds no record of it.
        bool isFolderRoot() const { return folder && folderRelativePath.isEmpty(); }
        // Whether the path exists on the server, given its journal record.
        bool isOnServer(const SyncJournalFileRecord &record) const { return record.isValid() || isFolderRoot(); }
        FileData parentDirectoryData() const;
        SyncFileStatus syncFileStatus() const;

        Folder *folder = nullptr;
        QString localPath; // cleaned, "/" separators, no trailing "/"
        QString folderRelativePath;
        QString serverRelativePath;
    };

    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // The socket's path, empty when no private folder for it was found.
    QString serverPath() const { return _serverPath; }

    void sendToAllListeners(const QString &message, bool waitForWritten = false) const;
    static QString composeMessage(const QString &verb, const QString &path, const QString &status = {});

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);

public slots:
    void slotUpdateFolderView(TDC::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, TDC::SyncFileStatus fileStatus);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // The commands of the extensions: "command_" + the upper-cased word is all a client reaches.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    void listen();
    void readLines(QLocalSocket *socket);
    void processLine(const QString &line, const QSharedPointer<SocketListener> &listener);
    void processAsyncLine(const QString &command, const QString &argument, int methodIndex,
                          const QSharedPointer<SocketListener> &listener);
    void processEncryptRequest(const QString &localFile);
    void retrieveStatus(const QString &argument, SocketListener *listener);
    void setPinState(const QString &filesArg, PinState state);
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState);
    // The path's data and journal record when it lies in a folder and has been synced.
    static std::optional<std::pair<FileData, SyncJournalFileRecord>> syncedFile(const QString &localFile);
    void fetchPrivateLinkUrlHelper(const QString &localFile, void (SocketApi::*target)(const QString &));
    void moveItem(const FileData &source, const QString &target);
    void sendSingleFileMenuItems(const FileData &fileData, SocketListener *listener);
    void sendLockMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener);
    void sendSharingMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener);
    void sendConflictMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener);
    void sendAvailabilityMenuItems(Folder *folder, const QStringList &files, SocketListener *listener);

    QSet<QString> _registeredAliases;
    QHash<const QObject *, QSharedPointer<SocketListener>> _listeners; // keyed by the connection's address
    QHash<const QObject *, int> _socketsInRead; // how many readings of each socket are under way
    QLocalServer _localServer;
    QString _serverPath;
    QList<QPair<QString, QString>> _strings;
};

} // namespace TDC
