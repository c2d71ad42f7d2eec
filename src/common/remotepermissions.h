#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace TDC {

// What the server allows for one file or folder, as reported by its permission
// letters. Bit 0 marks the set as known (not null); bits 1 to 11 are the
// permissions, in the order of the letters " GWDNVCKRSMm".
class VOREL_EXPORT RemotePermissions
{
public:
    // The values are the bit numbers.
    enum Permissions {
        PermRead = 1, // G
        PermWrite = 2, // W
        PermDelete = 3, // D
        PermRename = 4, // N
        PermMove = 5, // V
        PermAddFile = 6, // C
        PermAddFolder = 7, // K
        PermReshare = 8, // R
        PermShared = 9, // S
        PermMounted = 10, // M
        PermMountedInside = 11, // m
    };

    // How the mount flag M is read from the server.
    enum MountedPermissionAlgorithm {
        // The server reports "is-mount-root", which decides between M and m.
        UseMountRootProperty = 0,
        // M is kept as reported.
        KeepMountedFlag = 1,
    };

    // The null set: no permissions are known.
    RemotePermissions() = default;

    static RemotePermissions fromServerString(const QString &letters, MountedPermissionAlgorithm algorithm,
                                              const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(const QString &letters, MountedPermissionAlgorithm algorithm,
                                              const QMap<QString, QVariant> &otherProperties);

    // The journal's stored form: the letters of the set permissions in bit order, a single
    // space for a known set without permissions, empty bytes for the null set.
    static RemotePermissions fromDbValue(const QByteArray &value);
    QByteArray toDbValue() const;
    QString toString() const;

    bool hasPermission(Permissions permission) const { return _value & (1u << permission); }
    // At least one of W, D, N, V, C and K.
    bool hasPermissionsForReadWrite() const;
    void setPermission(Permissions permission) { _value |= (1u << permission) | notNullMark; }
    void unsetPermission(Permissions permission) { _value &= ~(1u << permission); }
    bool isNull() const { return !(_value & notNullMark); }

    friend bool operator==(const RemotePermissions &a, const RemotePermissions &b) = default;

private:
    static constexpr quint16 notNullMark = 1;

    template <typename Value>
    static RemotePermissions fromServerStringImpl(const QString &letters, MountedPermissionAlgorithm algorithm,
                                                  const QMap<QString, Value> &otherProperties);
    void setLetters(const QString &letters);
    void applyShareAttributes(const QString &shareAttributesJson);

    quint16 _value = 0;
};

} // namespace TDC
