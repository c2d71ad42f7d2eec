/*
 * Turns the server's permission letters into a small bit set, and that set into the bytes the
 * journal stores and back. Server input goes through fromServerStringImpl, which sets the letters
 * first and then lets the share attributes and the mount-root property correct single bits;
 * journal input goes straight through letterBits. Both directions share letterTable, so a letter's
 * position there is its bit number. Bit 0 tells a known set from the null set.
 */
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TDC {

namespace {
    // Position 0 is the not-null marker; the others are the permission letters.
    constexpr char letterTable[] = " GWDNVCKRSMm";
    // The terminating zero is not counted, which leaves 12 entries: the marker at 0 and the
    // letters at 1 to 11.
    constexpr int letterCount = sizeof(letterTable) - 1;

    QString propertyText(const QString &value) { return value; }
    QString propertyText(const QVariant &value) { return value.toString(); }

    bool isMountRootFalse(const QString &value) { return value == QLatin1String("false"); }
    bool isMountRootFalse(const QVariant &value) { return value == QVariant(QStringLiteral("false")); }

    char16_t codeUnit(QChar c) { return c.unicode(); }
    char16_t codeUnit(char c) { return static_cast<uchar>(c); }

    // The bits of the known letters in a server value (a string) or a journal value (bytes).
    template <typename Letters> quint16 letterBits(const Letters &letters)
    {
        // "GW" gives bits 1 and 2, the value 6. A repeated letter sets the same bit again, and a
        // character without a place in the table adds nothing.
        quint16 bits = 0;
        for (const auto c : letters) {
            for (int bit = 0; bit < letterCount; ++bit) {
                if (codeUnit(c) == static_cast<uchar>(letterTable[bit])) {
                    bits |= 1u << bit;
                }
            }
        }
        return bits;
    }
} // namespace

void RemotePermissions::setLetters(const QString &letters)
{
    // The mark is set for an empty string too: the set is then known and allows nothing.
    _value = notNullMark | letterBits(letters);
}

void RemotePermissions::applyShareAttributes(const QString &shareAttributesJson)
{
    // Text that is not a JSON array yields an empty one, so the letters stay as they are.
    const QJsonArray attributes = QJsonDocument::fromJson(shareAttributesJson.toUtf8()).array();
    for (const QJsonValue &attribute : attributes) {
        const QJsonObject object = attribute.toObject();
        if (object.value(QLatin1String("scope")).toString() != QLatin1String("permissions")
            || object.value(QLatin1String("key")).toString() != QLatin1String("download")) {
            continue;
        }
        // A missing value leaves G alone. toBool gives false for whatever is not a boolean, so a
        // value that is present keeps G just when it is true.
        if (object.contains(QLatin1String("value")) && !object.value(QLatin1String("value")).toBool()) {
            unsetPermission(PermRead);
        }
        // The first matching entry decides.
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
        // Without the property, or with "false", "GM" becomes "Gm".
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
        // Read for every journal record: no conversion to a string on the way.
        permissions._value = notNullMark | letterBits(value);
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
    // A lone space keeps a known set without permissions from being read back as null.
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
    // The mask is 252, bits 2 to 7. "GRS" has the value 771 with the mark, shares no bit with it
    // and gives false.
    constexpr quint16 readWriteBits = (1u << PermWrite) | (1u << PermDelete) | (1u << PermRename) | (1u << PermMove)
        | (1u << PermAddFile) | (1u << PermAddFolder);
    return _value & readWriteBits;
}

} // namespace TDC
