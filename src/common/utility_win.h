#pragma once

#include "platform/nativehandle.h"
#include "platform/registry.h"
#include "vorelexport.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>

// The members of Utility that stand on the platform: owned handles, error texts, the
// registry, the start-up entry, the Explorer favourite link and folder icon of a sync folder,
// and the processes that keep a file open.
namespace TDC::Utility {

// Owns one handle (on this platform a file descriptor) and closes it with its closer.
// Only the invalid handle means "empty"; descriptor 0 is held like any other.
class VOREL_EXPORT Handle
{
public:
    using Closer = std::function<void(Platform::NativeHandle)>;

    Handle() = default;
    explicit Handle(Platform::NativeHandle handle);
    Handle(Platform::NativeHandle handle, Closer &&closer);
    Handle(Handle &&other) noexcept;
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    void close();
    Platform::NativeHandle &handle() { return _handle; }
    operator Platform::NativeHandle() const { return _handle; }
    explicit operator bool() const { return _handle != Platform::InvalidNativeHandle; }

private:
    Platform::NativeHandle _handle = Platform::InvalidNativeHandle;
    Closer _closer;
};

// For std::unique_ptr: closes a handle unless it is the invalid one.
struct VOREL_EXPORT HandleDeleter
{
    void operator()(Platform::NativeHandle handle) const;
};

// For std::unique_ptr: frees memory of the C allocator unless the pointer is null.
struct VOREL_EXPORT LocalFreeDeleter
{
    void operator()(void *pointer) const;
};

// While an instance lives, Qt's permission queries evaluate the real access rights of the
// item. Qt on this platform always does, so the scope changes nothing here.
class VOREL_EXPORT NtfsPermissionLookupRAII
{
public:
    NtfsPermissionLookupRAII() = default;
    NtfsPermissionLookupRAII(const NtfsPermissionLookupRAII &) = delete;
    NtfsPermissionLookupRAII &operator=(const NtfsPermissionLookupRAII &) = delete;
};

// Stores the FILETIME count (100-ns steps since 1601-01-01 UTC) of a Unix time in seconds.
VOREL_EXPORT void UnixTimeToLargeIntegerFiletime(qint64 seconds, qint64 *filetime);

// "WindowsError: <code in base 16>: <the system's text for the code>".
VOREL_EXPORT QString formatWinError(long code);

// One process that holds a file open.
struct ProcessInfosForOpenFile
{
    quint32 processId = 0;
    QString processName;
};

VOREL_EXPORT bool canCreateFileInPath(const QString &folder);
VOREL_EXPORT QString getCurrentUserName();
VOREL_EXPORT QRect getTaskbarDimensions();
VOREL_EXPORT bool hasDarkSystray();

VOREL_EXPORT bool hasLaunchOnStartup(const QString &appName);
VOREL_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
VOREL_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable);
VOREL_EXPORT bool launchOnStartupRequiresApproval();
VOREL_EXPORT void registerUriHandlerForLocalEditing();

VOREL_EXPORT bool registryKeyExists(const HKEY &root, const QString &subKey);
VOREL_EXPORT QVariant registryGetKeyValue(const HKEY &root, const QString &subKey, const QString &valueName);
VOREL_EXPORT bool registrySetKeyValue(const HKEY &root, const QString &subKey, const QString &valueName,
    unsigned long type, const QVariant &value);
VOREL_EXPORT bool registryDeleteKeyValue(const HKEY &root, const QString &subKey, const QString &valueName);
VOREL_EXPORT bool registryDeleteKeyTree(const HKEY &root, const QString &subKey);
VOREL_EXPORT bool registryWalkSubKeys(const HKEY &root, const QString &subKey,
    const std::function<void(HKEY, const QString &)> &callback);
VOREL_EXPORT bool registryWalkValues(const HKEY &root, const QString &subKey,
    const std::function<void(const QString &, bool *)> &callback);

VOREL_EXPORT QString systemPathToLinks();
VOREL_EXPORT QString syncFolderDisplayName(const QString &folderName, const QString &displayName);
VOREL_EXPORT void setupDesktopIni(const QString &folder, const QString displayName = {});
VOREL_EXPORT void setupFavLink(const QString &folder);
VOREL_EXPORT void migrateFavLink(const QString &folder);
VOREL_EXPORT void removeFavLink(const QString &folder);

VOREL_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

} // namespace TDC::Utility
