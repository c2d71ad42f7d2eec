#pragma once

#include "filetagmodel.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace TDC {

class Folder;

// One local file of a sync folder as the file-details views show it: name, size, age, type
// icon, lock, tags and whether sharing is offered.
class FileDetails : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(TDC::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    // Finds the sync folder of a local path; the folder manager's lookup unless replaced.
    using FolderLookup = std::function<Folder *(const QString &localPath)>;
    static void setFolderLookup(const FolderLookup &lookup);
    static Folder *folderForPath(const QString &localPath);

    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    QString localPath() const { return _localPath; }
    QString name() const { return _fileInfo.fileName(); }
    QString sizeString() const;
    QString lastChangedString() const;
    QString iconUrl() const;
    QString lockExpireString() const { return _lockExpireString; }
    bool isFolder() const { return _fileInfo.isDir(); }
    FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    bool sharingAvailable() const { return _sharingAvailable; }

    // The age text of a file last modified secondsAgo seconds ago.
    static QString lastChangedText(qint64 secondsAgo);

public slots:
    void setLocalPath(const QString &localPath);
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

signals:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    Folder *_folder = nullptr;
    QString _relativePath;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    QTimer _filelockStateUpdateTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
};

} // namespace TDC
