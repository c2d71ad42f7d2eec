#include "registry.h"

#include "version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Platform {

namespace {
    using namespace Registry;

    constexpr char valuesFileName[] = ".values";
    constexpr char lockFileName[] = ".lock";

    // Guards the store folder setting.
    QMutex &folderMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    QString &storeFolderOverride()
    {
        static QString folder;
        return folder;
    }

    // Serialises changes of the store between the threads of this process.
    QMutex &changeMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    QByteArray utf16WithNul(const QString &text)
    {
        QByteArray bytes;
        for (const QChar c : text) {
            const char unit[2] = { char(c.unicode() & 0xFF), char(c.unicode() >> 8) };
            bytes.append(unit, 2);
        }
        return bytes.append(2, '\0');
    }

    long statusOf(int error)
    {
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            return FileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return AccessDenied;
        default:
            return CannotWrite;
        }
    }

    // Key names become folder names: "%", "/", control characters and a leading "." are
    // written as %XX, so that no key folder can be taken for ".", ".." or the values file.
    QString encodedName(const QString &name)
    {
        QString encoded;
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            if (c == u'%' || c == u'/' || c < 0x20 || c == 0x7F || (i == 0 && c == u'.')) {
                encoded += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
            } else {
                encoded += name[i];
            }
        }
        return encoded;
    }

    QString decodedName(const QString &entry)
    {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(entry.toUtf8()));
    }

    QString rootFolder(RegistryRoot root)
    {
        return storeFolder()
            + (root == RegistryRoot::CurrentUser ? QStringLiteral("/HKEY_CURRENT_USER")
                                                 : QStringLiteral("/HKEY_LOCAL_MACHINE"));
    }

    QStringList components(const QString &path)
    {
        return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    }

    QString joinedPath(const QString &parent, const QString &subKey)
    {
        return (components(parent) + components(subKey)).join(QLatin1Char('\\'));
    }

    // The key folders directly in folder. A root folder that does not exist yet has none.
    Result<QStringList, long> keyFolders(const QString &folder, bool isRoot)
    {
        DIR *dir = opendir(QFile::encodeName(folder).constData());
        if (!dir) {
            if (isRoot && errno == ENOENT) {
                return QStringList();
            }
            return statusOf(errno);
        }
        QStringList names;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const QString name = QFile::decodeName(entry->d_name);
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                isDir = lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &status) == 0
                    && S_ISDIR(status.st_mode);
            }
            if (isDir) {
                names.append(name);
            }
        }
        closedir(dir);
        return names;
    }

    struct ResolvedKey
    {
        RegistryKey key; // with the names as stored
        QString folder;
    };

    // Finds the folder of parent\subKey; with create, missing keys are made on the way.
    Result<ResolvedKey, long> resolve(const RegistryKey &parent, const QString &subKey, bool create)
    {
        const QString root = rootFolder(parent.root);
        if (create && !QDir().mkpath(root)) {
            return AccessDenied;
        }
        ResolvedKey resolved { RegistryKey { parent.root, QString() }, root };
        QStringList storedNames;
        for (const QString &name : components(joinedPath(parent.path, subKey))) {
            const auto entries = keyFolders(resolved.folder, storedNames.isEmpty());
            if (!entries) {
                return entries.error();
            }
            const auto match = std::find_if(entries->cbegin(), entries->cend(), [&](const QString &entry) {
                return decodedName(entry).compare(name, Qt::CaseInsensitive) == 0;
            });
            QString entry;
            if (match != entries->cend()) {
                entry = *match;
            } else if (create) {
                entry = encodedName(name);
                if (mkdir(QFile::encodeName(resolved.folder + QLatin1Char('/') + entry).constData(), 0700) != 0
                    && errno != EEXIST) {
                    return statusOf(errno);
                }
            } else {
                return FileNotFound;
            }
            resolved.folder += QLatin1Char('/') + entry;
            storedNames.append(decodedName(entry));
        }
        resolved.key.path = storedNames.join(QLatin1Char('\\'));
        return resolved;
    }

    Result<void, long> checkAccess(const QString &folder, Access access)
    {
        const int mode = access == Access::Read ? (R_OK | X_OK) : (W_OK | X_OK);
        if (::access(QFile::encodeName(folder).constData(), mode) != 0) {
            // A root that was never written to has no folder yet; it can be read.
            if (errno == ENOENT && access == Access::Read) {
                return {};
            }
            return statusOf(errno);
        }
        return {};
    }

    struct NamedValue
    {
        QString name;
        RegistryValue value;
    };

    Result<QList<NamedValue>, long> loadValues(const QString &folder)
    {
        QFile file(folder + QLatin1Char('/') + QLatin1String(valuesFileName));
        if (!file.open(QIODevice::ReadOnly)) {
            if (!file.exists()) {
                return QList<NamedValue>();
            }
            return AccessDenied;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            return BadStore;
        }
        QList<NamedValue> values;
        for (const QJsonValue &entry : document.array()) {
            const QJsonObject object = entry.toObject();
            const QJsonValue type = object.value(QLatin1String("type"));
            if (!object.value(QLatin1String("name")).isString() || !type.isDouble()
                || !object.value(QLatin1String("data")).isString()) {
                return BadStore;
            }
            values.append({ object.value(QLatin1String("name")).toString(),
                RegistryValue { static_cast<unsigned long>(type.toInteger()),
                    QByteArray::fromHex(object.value(QLatin1String("data")).toString().toLatin1()) } });
        }
        return values;
    }

    Result<void, long> saveValues(const QString &folder, const QList<NamedValue> &values)
    {
        QJsonArray array;
        for (const NamedValue &entry : values) {
            array.append(QJsonObject { { QLatin1String("name"), entry.name },
                { QLatin1String("type"), qint64(entry.value.type) },
                { QLatin1String("data"), QString::fromLatin1(entry.value.data.toHex()) } });
        }
        QSaveFile file(folder + QLatin1Char('/') + QLatin1String(valuesFileName));
        if (!file.open(QIODevice::WriteOnly)) {
            return file.error() == QFileDevice::PermissionsError ? AccessDenied : CannotWrite;
        }
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        return file.commit() ? Result<void, long>() : Result<void, long>(CannotWrite);
    }

    Result<QList<NamedValue>, long> valuesOf(const RegistryKey &key)
    {
        const auto resolved = resolve(key, QString(), false);
        if (!resolved) {
            return resolved.error();
        }
        return loadValues(resolved->folder);
    }

    qsizetype indexOf(const QList<NamedValue> &values, const QString &name)
    {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (values[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                return i;
            }
        }
        return -1;
    }

    // Serialises changes of the store: between the threads of this process by a mutex and
    // between processes by a lock file in the store folder.
    class StoreLock
    {
    public:
        StoreLock()
            : _locker(&changeMutex())
            , _file(storeFolder() + QLatin1Char('/') + QLatin1String(lockFileName))
        {
            QDir().mkpath(storeFolder());
            _locked = _file.tryLock(10000);
        }
        bool isLocked() const { return _locked; }

    private:
        QMutexLocker<QMutex> _locker;
        QLockFile _file;
        bool _locked = false;
    };

    // Runs work on the folder of parent\subKey while the store is locked, when the caller may
    // change that key; with create, missing keys are made first.
    template <typename Work>
    auto changeKey(const RegistryKey &parent, const QString &subKey, bool create, Work work)
    {
        using Answer = decltype(work(std::declval<const ResolvedKey &>()));
        StoreLock lock;
        if (!lock.isLocked()) {
            return Answer(CannotWrite);
        }
        const auto resolved = resolve(parent, subKey, create);
        if (!resolved) {
            return Answer(resolved.error());
        }
        if (const auto allowed = checkAccess(resolved->folder, Access::Write); !allowed) {
            return Answer(allowed.error());
        }
        return work(*resolved);
    }

    // Runs change on the values of key while the store is locked, and saves them.
    template <typename Change>
    Result<void, long> changeValues(const RegistryKey &key, Change change)
    {
        return changeKey(key, QString(), false, [&](const ResolvedKey &resolved) -> Result<void, long> {
            auto values = loadValues(resolved.folder);
            if (!values) {
                return values.error();
            }
            if (const long status = change(*values); status != Success) {
                return status;
            }
            return saveValues(resolved.folder, *values);
        });
    }
} // namespace

RegistryValue RegistryValue::string(const QString &text)
{
    return { 1, utf16WithNul(text) };
}

RegistryValue RegistryValue::expandString(const QString &text)
{
    return { 2, utf16WithNul(text) };
}

RegistryValue RegistryValue::multiString(const QStringList &texts)
{
    QByteArray bytes;
    for (const QString &text : texts) {
        bytes += utf16WithNul(text);
    }
    return { 7, bytes.append(2, '\0') };
}

RegistryValue RegistryValue::binary(const QByteArray &bytes)
{
    return { 3, bytes };
}

RegistryValue RegistryValue::dword(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return { 4, bytes };
}

RegistryValue RegistryValue::qword(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return { 11, bytes };
}

namespace Registry {

    QString storeFolder()
    {
        {
            QMutexLocker locker(&folderMutex());
            if (!storeFolderOverride().isEmpty()) {
                return storeFolderOverride();
            }
        }
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/" APPLICATION_SHORTNAME "-registry");
    }

    void setStoreFolder(const QString &folder)
    {
        QMutexLocker locker(&folderMutex());
        storeFolderOverride() = folder;
    }

    Result<RegistryKey, long> openKey(const RegistryKey &parent, const QString &subKey, Access access)
    {
        const auto resolved = resolve(parent, subKey, false);
        if (!resolved) {
            return resolved.error();
        }
        if (const auto allowed = checkAccess(resolved->folder, access); !allowed) {
            return allowed.error();
        }
        return resolved->key;
    }

    Result<RegistryKey, long> createKey(const RegistryKey &parent, const QString &subKey)
    {
        return changeKey(parent, subKey, true, [](const ResolvedKey &resolved) { return Result<RegistryKey, long>(resolved.key); });
    }

    Result<RegistryValue, long> value(const RegistryKey &key, const QString &name)
    {
        const auto values = valuesOf(key);
        if (!values) {
            return values.error();
        }
        const qsizetype index = indexOf(*values, name);
        if (index < 0) {
            return FileNotFound;
        }
        return values->at(index).value;
    }

    Result<void, long> setValue(const RegistryKey &key, const QString &name, const RegistryValue &value)
    {
        return changeValues(key, [&](QList<NamedValue> &values) {
            const qsizetype index = indexOf(values, name);
            if (index < 0) {
                values.append({ name, value });
            } else {
                values[index].value = value;
            }
            return Success;
        });
    }

    Result<void, long> deleteValue(const RegistryKey &key, const QString &name)
    {
        return changeValues(key, [&](QList<NamedValue> &values) {
            const qsizetype index = indexOf(values, name);
            if (index < 0) {
                return FileNotFound;
            }
            values.removeAt(index);
            return Success;
        });
    }

    Result<QStringList, long> subKeyNames(const RegistryKey &key)
    {
        const auto resolved = resolve(key, QString(), false);
        if (!resolved) {
            return resolved.error();
        }
        const auto entries = keyFolders(resolved->folder, components(resolved->key.path).isEmpty());
        if (!entries) {
            return entries.error();
        }
        QStringList names;
        for (const QString &entry : *entries) {
            names.append(decodedName(entry));
        }
        std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        return names;
    }

    Result<QStringList, long> valueNames(const RegistryKey &key)
    {
        const auto values = valuesOf(key);
        if (!values) {
            return values.error();
        }
        QStringList names;
        for (const NamedValue &entry : *values) {
            names.append(entry.name);
        }
        return names;
    }

    Result<void, long> deleteTreeBelow(const RegistryKey &key)
    {
        return changeKey(key, QString(), false, [](const ResolvedKey &resolved) -> Result<void, long> {
            const auto entries = keyFolders(resolved.folder, components(resolved.key.path).isEmpty());
            if (!entries) {
                return entries.error();
            }
            for (const QString &entry : *entries) {
                if (!QDir(resolved.folder + QLatin1Char('/') + entry).removeRecursively()) {
                    return AccessDenied;
                }
            }
            QFile values(resolved.folder + QLatin1Char('/') + QLatin1String(valuesFileName));
            if (values.exists() && !values.remove()) {
                return AccessDenied;
            }
            return {};
        });
    }

    Result<void, long> deleteKey(const RegistryKey &parent, const QString &subKey)
    {
        return changeKey(parent, subKey, false, [](const ResolvedKey &resolved) -> Result<void, long> {
            if (components(resolved.key.path).isEmpty()) {
                return AccessDenied; // a root cannot be deleted
            }
            const auto entries = keyFolders(resolved.folder, false);
            if (!entries) {
                return entries.error();
            }
            if (!entries->isEmpty()) {
                return AccessDenied;
            }
            const QByteArray values = QFile::encodeName(resolved.folder + QLatin1Char('/') + QLatin1String(valuesFileName));
            if (::unlink(values.constData()) != 0 && errno != ENOENT) {
                return statusOf(errno);
            }
            if (::rmdir(QFile::encodeName(resolved.folder).constData()) != 0) {
                return statusOf(errno);
            }
            return {};
        });
    }

} // namespace Registry

} // namespace TDC::Platform
