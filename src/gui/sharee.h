#pragma once

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace TDC {

// A possible or actual recipient of a share, as the server's recipient search names it.
class Sharee
{
    Q_GADGET
    QML_NAMED_ELEMENT(sharee)
    QML_UNCREATABLE("Access to Type enum")

    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // 0 to 10 are the server's share types; the last two name the extra row of a search list.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    QString iconUrl() const { return _iconUrl; }
    QString iconUrlColoured() const { return _iconUrlColoured; }
    QString iconColor() const { return _iconColor; }
    Type type() const { return _type; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    void setUseColouredIcon(bool useColouredIcon);
    // Follows the desktop's colour scheme; true when the coloured icon's URL changed.
    bool updateIconUrlColoured();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColor;
    Type _type = Invalid;
    QString _iconUrl;
    bool _useColouredIcon = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace TDC

Q_DECLARE_METATYPE(TDC::ShareePtr)
