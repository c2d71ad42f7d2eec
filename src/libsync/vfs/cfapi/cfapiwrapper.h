#pragma once

#include "pinstate.h"
#include "platform/cfapi/cfapi.h"
#include "result.h"
#include "vfs.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace TDC {

class SyncFileItem;
class VfsCfApi;

// The Cloud Files plug-in's access to the system: sync roots, their registry entries and
// connection, and placeholders with their pin states. Free functions that hold no state; each
// opens the handles it needs and closes them before it returns.
namespace CfApiWrapper {

    // Owns one system value (a handle, a connection key) and the function that releases it.
    template <typename Value>
    class Owner
    {
    public:
        using Release = void (*)(Value);

        Owner() = default;
        Owner(Value value, Release release)
            : _release(release)
            , _value(value)
        {
        }
        Owner(Owner &&other) noexcept
            : _release(std::exchange(other._release, &releaseNothing))
            , _value(std::exchange(other._value, Value()))
        {
        }
        Owner &operator=(Owner &&other) noexcept
        {
            if (this != &other) {
                releaseValue();
                _release = std::exchange(other._release, &releaseNothing);
                _value = std::exchange(other._value, Value());
            }
            return *this;
        }
        Owner(const Owner &) = delete;
        Owner &operator=(const Owner &) = delete;
        ~Owner() { releaseValue(); }

        Value get() const { return _value; }
        explicit operator bool() const { return _value != Value(); }

    private:
        static void releaseNothing(Value) { }
        void releaseValue()
        {
            if (_value != Value()) {
                _release(_value);
            }
        }

        Release _release = &releaseNothing;
        Value _value = Value();
    };

    // A file or folder handle with CloseHandle or CfCloseHandle as its closing function.
    using FileHandle = Owner<Platform::HANDLE>;
    // A connection key held with the function that disconnects it.
    using ConnectionKey = Owner<Platform::CF_CONNECTION_KEY *>;

    // The basic placeholder information of a file as the system returned it; empty when the
    // path is no placeholder.
    class PlaceHolderInfo
    {
    public:
        PlaceHolderInfo() = default;
        explicit PlaceHolderInfo(const std::vector<char> &buffer);

        const Platform::CF_PLACEHOLDER_BASIC_INFO *get() const;
        const Platform::CF_PLACEHOLDER_BASIC_INFO *operator->() const { return get(); }
        explicit operator bool() const { return !_data.empty(); }
        size_t size() const { return _data.size(); }

        // The pin state, for a non-empty object only.
        Optional<PinState> pinState() const;

    private:
        std::vector<char> _data;
    };

    enum SetPinRecurseMode {
        NoRecurse = 0,
        Recurse = 1,
        ChildrenOnly = 2,
    };

    // One entry of a batch creation.
    struct PlaceholdersInfo
    {
        QFileInfo fileInfo; // the full local path; an existing directory takes the directory form
        QString name; // relative to the batch's base directory
        std::u16string nativeName; // the same with native separators, for the system
        QByteArray fileId;
        qint64 modtime = 0;
        qint64 size = 0;
    };

    // Sync roots.
    Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName,
                                           const QString &providerVersion, const QString &folderAlias,
                                           const QString &navigationPaneClsid, const QString &displayName,
                                           const QString &accountDisplayName);
    Result<void, QString> unregisterSyncRoot(const QString &path, const QString &providerName,
                                             const QString &accountDisplayName);
    // Whether the provider has any sync root of the account registered.
    bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName);
    Result<Platform::CF_CONNECTION_KEY, QString> connectSyncRoot(const QString &path, VfsCfApi *context);
    Result<void, QString> disconnectSyncRoot(Platform::CF_CONNECTION_KEY key);

    // The SID of the calling thread's user in text form; empty on failure.
    QString retrieveWindowsSid();
    // The "Flags" value of a sync root's registry entry.
    quint32 syncRootFlags(bool enforceVirtualFilesSyncFolder);

    // Placeholders. Paths are full local paths.
    FileHandle handleForPath(const QString &path);
    PlaceHolderInfo findPlaceholderInfo(const QString &path);
    Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(const QString &path, PinState state,
                                                                 SetPinRecurseMode mode);
    bool isPlaceHolderInSync(const QString &path);
    bool isSparseFile(const QString &path);
    Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size,
                                                const QByteArray &fileId);
    Result<void, QString> createPlaceholdersInfo(const QString &localBasePath,
                                                 const QList<PlaceholdersInfo> &itemsInfo);
    Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path,
                                                                          const SyncFileItem &item,
                                                                          const QString &replacesPath);
    Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(const QString &path, qint64 modtime,
                                                                          qint64 size, const QByteArray &fileId);
    Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path,
                                                                           const SyncFileItem &item,
                                                                           const QString &replacesPath = QString());
    Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path,
                                                                                 const SyncFileItem &item,
                                                                                 const QString &replacesPath
                                                                                 = QString());

    // The pin-state mappings between this system and the Cloud Files one.
    PinState cfPinStateToPinState(Platform::CF_PIN_STATE state);
    Platform::CF_PIN_STATE pinStateToCfPinState(PinState state);
    Platform::CF_SET_PIN_FLAGS pinRecurseModeToCfSetPinFlags(SetPinRecurseMode mode);

} // namespace CfApiWrapper

} // namespace TDC
