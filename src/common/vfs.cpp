#include "vfs.h"

#include "filesystembase.h"
#include "logcategories.h"
#include "syncjournaldb.h"
#include "version.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStorageInfo>

using namespace TDC;

namespace {

// The plug-in name of a mode; empty for modes without a plug-in.
QString modeToPluginName(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::WithSuffix:
        return QStringLiteral("suffix");
    case Vfs::WindowsCfApi:
        return QStringLiteral("cfapi");
    case Vfs::XAttr:
        return QStringLiteral("xattr");
    case Vfs::Off:
        break;
    }
    return QString();
}

// The loader adds the platform's prefix and suffix and searches the library paths.
QString pluginFileName(const QString &type, const QString &name)
{
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral(APPLICATION_EXECUTABLE_NAME), type, name);
}

// The file systems of network volumes; virtual files need a local volume.
bool isNetworkFileSystem(const QString &path)
{
    static const QStringList networkTypes = {
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
        QStringLiteral("smb2"), QStringLiteral("smb3"), QStringLiteral("fuse.sshfs"),
    };
    return networkTypes.contains(QString::fromUtf8(QStorageInfo(path).fileSystemType()));
}

} // namespace

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    case Off:
        break;
    }
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    // "xattr" is deliberately not accepted: no plug-in of that mode ships.
    if (str == QLatin1String("off")) {
        return Off;
    }
    if (str == QLatin1String("suffix")) {
        return WithSuffix;
    }
    if (str == QLatin1String("wincfapi")) {
        return WindowsCfApi;
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    if (mode != WindowsCfApi) {
        return {};
    }
    const QString native = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (QDir(info.canonicalFilePath()).isRoot()) {
        return tr("Please choose a different location. %1 is a drive. It doesn't support virtual files.").arg(native);
    }
    if (FileSystem::volumeFileSystemName(info.absoluteFilePath()) != QLatin1String("NTFS")) {
        return tr("Please choose a different location. %1 isn't a NTFS file system. It doesn't support virtual files.")
            .arg(native);
    }
    if (isNetworkFileSystem(info.absoluteFilePath())) {
        return tr("Please choose a different location. %1 is a network drive. It doesn't support virtual files.")
            .arg(native);
    }
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    _setupParams = params;
    startImpl(params);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> Vfs::availabilityInDb(const QString &folderPath)
{
    const QByteArray path = folderPath.toUtf8();
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration) {
        return AvailabilityError::DbError;
    }
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated) {
            return VfsItemAvailability::Mixed;
        }
        return pin && *pin == PinState::OnlineOnly ? VfsItemAvailability::OnlineOnly
                                                   : VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        return pin && *pin == PinState::AlwaysLocal ? VfsItemAvailability::AlwaysLocal
                                                    : VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::NoSuchItem;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    if (!pinStates.wipeForPathAndBelow(path)) {
        return false;
    }
    return state == PinState::Inherited || pinStates.setForPath(path, state);
}

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

PluginFactory::~PluginFactory() = default;

bool TDC::isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return true;
    }
    const QString name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return false;
    }

    QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), name));
    const QJsonObject baseMetaData = loader.metaData();
    if (baseMetaData.isEmpty() || !baseMetaData.contains(QStringLiteral("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    if (baseMetaData[QStringLiteral("IID")].toString() != QLatin1String(TandrelPluginFactory_iid)) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << baseMetaData[QStringLiteral("IID")];
        return false;
    }

    const QJsonObject metadata = baseMetaData[QStringLiteral("MetaData")].toObject();
    if (metadata[QStringLiteral("type")].toString() != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << metadata[QStringLiteral("type")];
        return false;
    }
    if (metadata[QStringLiteral("version")].toString() != QLatin1String(TDC_VERSION_FULL)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << metadata[QStringLiteral("version")];
        return false;
    }

    // Good metadata is not enough: the library's own dependencies must resolve too.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

Vfs::Mode TDC::bestAvailableVfsMode()
{
    for (const auto mode : {Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode)) {
            return mode;
        }
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> TDC::createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return std::make_unique<VfsOff>();
    }
    const QString name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return nullptr;
    }
    const QString pluginPath = pluginFileName(QStringLiteral("vfs"), name);

    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }

    QPluginLoader loader(pluginPath);
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << pluginPath << loader.errorString();
        return nullptr;
    }

    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    QObject *created = factory->create(nullptr);
    std::unique_ptr<Vfs> vfs(qobject_cast<Vfs *>(created));
    if (!vfs) {
        delete created;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << pluginPath;
    return vfs;
}
