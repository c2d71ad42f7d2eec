#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TDC {

namespace {
    // Position 0 is the not-null marker; the others are the permission letters.
    constexpr char letterTable[] = " GWDNVCKRSMm";
    constexpr int letterCount = sizeof(letterTable) - 1;

    QString propertyText(const QString &value) { return value; }
    QString propertyText(const QVariant &value) { return value.toString(); }

    bool isMountRootFalse(const QString &value) { return value == QLatin1String("false"); }
    bool isMountRootFalse(const QVariant &value) { return value == QVariant(QStringLiteral("false")); }
} // namespace

void RemotePermissions::setLetters(const QString &letters)
{
    _value = notNullMark;
    for (const QChar c : letters) {
        for (int bit = 0; bit < letterCount; ++bit) {
            if (c == QLatin1Char(letterTable[bit])) {
                _value |= 1u << bit;
            }
        }
    }
}

void RemotePermissions::applyShareAttributes(const QString &shareAttributesJson)
{
    const QJsonArray attributes = QJsonDocument::fromJson(shareAttributesJson.toUtf8()).array();
    for (const QJsonValue &attribute : attributes) {
        const QJsonObject object = attribute.toObject();
        if (object.value(QLatin1String("scope")).toString() != QLatin1String("permissions")
            || object.value(QLatin1String("key")).toString() != QLatin1String("download")) {
            continue;
        }
        if (object.contains(QLatin1String("value")) && !object.value(QLatin1String("value")).toBool()) {
            unsetPermission(PermRead);
        }
        return;
    }
}

template <typename Value>
RemotePermissions RemotePermissions::fromServerStringImpl(const QString &letters, MountedPermissionAlgorithm algorithm,
                                                          const QMap<QString, Value> &otherProperties)
{
    RemotePermissions permissions;
    permissions.setLetters(letters);

    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != otherProperties.cend()) {
        permissions.applyShareAttributes(propertyText(*shareAttributes));
    }

    if (algorithm == UseMountRootProperty && permissions.hasPermission(PermMounted)) {
        const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
        if (mountRoot == otherProperties.cend() || isMountRootFalse(*mountRoot)) {
            permissions.unsetPermission(PermMounted);
            permissions.setPermission(PermMountedInside);
        }
    }
    return permissions;
}

RemotePermissions RemotePermissions::fromServerString(const QString &letters, MountedPermissionAlgorithm algorithm,
                                                      const QMap<QString, QString> &otherProperties)
{
    return fromServerStringImpl(letters, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(const QString &letters, MountedPermissionAlgorithm algorithm,
                                                      const QMap<QString, QVariant> &otherProperties)
{
    return fromServerStringImpl(letters, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    RemotePermissions permissions;
    if (!value.isEmpty()) {
        permissions.setLetters(QString::fromLatin1(value));
    }
    return permissions;
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull()) {
        return result;
    }
    result.reserve(letterCount - 1);
    for (int bit = 1; bit < letterCount; ++bit) {
        if (_value & (1u << bit)) {
            result.append(letterTable[bit]);
        }
    }
    if (result.isEmpty()) {
        result.append(' ');
    }
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

bool RemotePermissions::hasPermissionsForReadWrite() const
{
    constexpr quint16 readWriteBits = (1u << PermWrite) | (1u << PermDelete) | (1u << PermRename) | (1u << PermMove)
        | (1u << PermAddFile) | (1u << PermAddFolder);
    return _value & readWriteBits;
}

} // namespace TDC
