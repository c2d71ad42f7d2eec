#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TDC::Platform {

// The registry of this platform: a store of files under the configuration folder, one folder
// per key below a folder per root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE), each key's values in
// its own file. Key and value names compare without regard to letter case and keep the case
// they were created with; the empty value name is the key's default value. Access rights are
// the folders' own permissions. Every call answers a Win32 status code (0 on success).

enum class RegistryRoot { CurrentUser, LocalMachine };

// A root, or a key below it: what a registry handle (HKEY) stands for. path is "\"-separated
// and empty for the root itself.
struct RegistryKey
{
    RegistryRoot root = RegistryRoot::CurrentUser;
    QString path;
};

// One value: its type (the Win32 number) and its bytes as the registry keeps them.
struct VOREL_EXPORT RegistryValue
{
    unsigned long type = 0;
    QByteArray data;

    // Builders with the registry's byte layouts: texts are UTF-16 little endian with a
    // terminating NUL (a list ends with one more), numbers little endian.
    static RegistryValue string(const QString &text);
    static RegistryValue expandString(const QString &text);
    static RegistryValue multiString(const QStringList &texts);
    static RegistryValue binary(const QByteArray &bytes);
    static RegistryValue dword(quint32 value);
    static RegistryValue qword(quint64 value);

    bool operator==(const RegistryValue &other) const = default;
};

namespace Registry {
    // Status codes, with their Win32 numbers.
    constexpr long Success = 0;
    constexpr long FileNotFound = 2;
    constexpr long AccessDenied = 5;
    constexpr long NoMoreItems = 259;
    constexpr long BadStore = 1009; // a value file that cannot be parsed
    constexpr long CannotWrite = 1013;

    enum class Access { Read, Write };

    // The folder that holds the store. Tests point it at a folder of their own; an empty
    // folder goes back to the default, APPLICATION_SHORTNAME "-registry" in the configuration
    // folder (XDG_CONFIG_HOME).
    VOREL_EXPORT QString storeFolder();
    VOREL_EXPORT void setStoreFolder(const QString &folder);

    // Opens subKey below parent: the opened key, FileNotFound, or AccessDenied when the
    // caller may not read (or write) it.
    VOREL_EXPORT Result<RegistryKey, long> openKey(const RegistryKey &parent, const QString &subKey, Access access);
    // Opens subKey below parent for writing, creating it and any missing key above it.
    VOREL_EXPORT Result<RegistryKey, long> createKey(const RegistryKey &parent, const QString &subKey);

    VOREL_EXPORT Result<RegistryValue, long> value(const RegistryKey &key, const QString &name);
    VOREL_EXPORT Result<void, long> setValue(const RegistryKey &key, const QString &name, const RegistryValue &value);
    VOREL_EXPORT Result<void, long> deleteValue(const RegistryKey &key, const QString &name);

    // Names of the direct subkeys (ordered without regard to case) and of the values (in the
    // order they were created).
    VOREL_EXPORT Result<QStringList, long> subKeyNames(const RegistryKey &key);
    VOREL_EXPORT Result<QStringList, long> valueNames(const RegistryKey &key);

    // Deletes every value and subkey below key; the key itself stays.
    VOREL_EXPORT Result<void, long> deleteTreeBelow(const RegistryKey &key);
    // Deletes subKey below parent, which must have no subkeys left (AccessDenied otherwise).
    VOREL_EXPORT Result<void, long> deleteKey(const RegistryKey &parent, const QString &subKey);
} // namespace Registry

} // namespace TDC::Platform

namespace TDC {

// The Win32 names of the registry roots and value types, for the code that uses the registry.
using HKEY = Platform::RegistryKey;
inline const HKEY HKEY_CURRENT_USER { Platform::RegistryRoot::CurrentUser, QString() };
inline const HKEY HKEY_LOCAL_MACHINE { Platform::RegistryRoot::LocalMachine, QString() };

constexpr unsigned long REG_NONE = 0;
constexpr unsigned long REG_SZ = 1;
constexpr unsigned long REG_EXPAND_SZ = 2;
constexpr unsigned long REG_BINARY = 3;
constexpr unsigned long REG_DWORD = 4;
constexpr unsigned long REG_MULTI_SZ = 7;
constexpr unsigned long REG_QWORD = 11;

} // namespace TDC
