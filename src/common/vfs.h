#pragma once

#include "vorelexport.h"

#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"

#include "libsync/remoteinfo.h"
#include "libsync/syncfileitem.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <string>

struct vorel_file_stat_s;

namespace TDC {

class Account;
class SyncJournalDb;

// The full account lives in the sync library above; the lower library only passes it on.
using AccountPtr = QSharedPointer<Account>;

// What a folder hands to Vfs::start.
struct VOREL_EXPORT VfsSetupParams
{
    QString localPath; // the sync folder
    QString displayName; // the name the file manager shows for the folder
    QString folderAlias; // the folder's identifier in the settings
    QString navigationPaneClsid;
    QString remotePath; // the folder's server path, ending with "/"
    AccountPtr account;
    SyncJournalDb *journal = nullptr; // not owned
    QString providerName;
    QString providerVersion;
    bool multipleAccounts = false;
};

/**
 * A folder's virtual-files object: decides whether its files are all real local
 * files or whether some are placeholders fetched on demand. Plug-ins implement it;
 * VfsOff is the built-in "off" mode. The order of the virtual operations is part of
 * the interface between the libraries and the plug-ins.
 */
class VOREL_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError {
        DbError = 0, // the journal failed
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    // The settings name of a mode; any value outside the enumeration gives "off".
    static QString modeToString(Mode mode);
    // Exactly "off", "suffix" or "wincfapi"; anything else gives an empty result.
    static Optional<Mode> modeFromString(const QString &str);

    // Whether the folder at path can hold virtual files of the mode; the error is a
    // translated text for the user.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    virtual Mode mode() const = 0;

    // The name suffix of placeholder files, if the mode uses one.
    virtual QString fileSuffix() const = 0;

    // Stores the parameters, then starts the implementation.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

    // Disconnects from the system.
    virtual void stop() = 0;

    // Removes the folder's registration from the system.
    virtual void unregisterFolder() = 0;

    // Whether the file manager's context menu offers pin-state actions.
    virtual bool socketApiPinStateActionsShown() const = 0;

    // Whether content is being fetched right now.
    virtual bool isHydrating() const = 0;

    // The local file paths below are absolute; replacesFile (may be empty) is the
    // file being replaced, whose pin state carries over.
    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &syncItem,
                                                                       const QString &filePath,
                                                                       const QString &replacesFile) = 0;

    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                                    const SyncFileItem &syncItem) = 0;

    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;

    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items) = 0;

    // Turns a local file into a placeholder whose content lives on the server.
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;

    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;

    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename,
                                                                             const SyncFileItem &syncItem,
                                                                             const QString &replacesFile,
                                                                             UpdateMetadataTypes updateType) = 0;

    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;

    // Asked by the local directory reader for each entry, with the system's data of
    // the entry; true when it has set stat->type itself.
    virtual bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) = 0;

    // Pin states of folder-relative paths.
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;

    virtual Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                        AvailabilityRecursivity recursive) = 0;

public slots:
    // The status tracker's view of a file changed.
    virtual void fileStatusChanged(const QString &systemFileName, TDC::SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorMessage, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Journal-backed helpers for implementations.
    Result<VfsItemAvailability, AvailabilityError> availabilityInDb(const QString &folderPath);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    // Gives the subtree at folderPath the state; false when the journal failed.
    bool setPinStateInDb(const QString &folderPath, PinState state);

private:
    VfsSetupParams _setupParams;
};

// The "off" mode: every file is a real local file.
class VOREL_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Vfs::Off; }
    QString fileSuffix() const override { return QString(); }

    void stop() override { }
    void unregisterFolder() override { }

    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &, const QString &,
                                                               const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &,
                                                                            const SyncFileItem &) override
    {
        return QString(); // there are no placeholders to mark
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }

    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
                                                                     const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }

    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(vorel_file_stat_s *, void *) override { return false; }

    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, TDC::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// One placeholder that the Cloud Files plug-in is to create.
struct VOREL_EXPORT PlaceholderCreateInfo
{
    QString name; // last path component
    std::wstring wideName; // the same name, as the system's API takes it
    QString relativePath; // relative to the sync folder
    RemoteInfo remoteInfo;
    qint32 transferResult = 0; // 0 not handed to the system yet, 1 created, 2 failed
};

// The interface of a virtual-files plug-in's root object.
class VOREL_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    // A new Vfs, owned by the caller.
    virtual QObject *create(QObject *parent) = 0;
};

template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

// Whether the plug-in of the mode exists, carries the right metadata and loads.
VOREL_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);

// The preferred available mode: Windows Cloud Files, suffix, extended attributes, off.
VOREL_EXPORT Vfs::Mode bestAvailableVfsMode();

// A new Vfs of the mode, from its checked plug-in; null on failure.
VOREL_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace TDC

Q_DECLARE_OPERATORS_FOR_FLAGS(TDC::Vfs::UpdateMetadataTypes)

#define TandrelPluginFactory_iid "org.tandrel.PluginFactory"
Q_DECLARE_INTERFACE(TDC::PluginFactory, TandrelPluginFactory_iid)
