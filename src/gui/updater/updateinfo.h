#pragma once

#include <QString>

class QDomElement;

namespace TDC {

// The update server's answer to a check: the document element "tandrelclient" with the
// optional children "version", "versionstring", "web" and "downloadurl".
class UpdateInfo
{
public:
    // The offered version, "major.minor.patch.build".
    QString version() const { return _version; }
    // The offered version as users see it.
    QString versionString() const { return _versionString; }
    // A web page about the update.
    QString web() const { return _web; }
    // The installer's address.
    QString downloadUrl() const { return _downloadUrl; }

    // Both give an empty UpdateInfo and *ok false (when ok is given) for a reply they cannot read.
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

} // namespace TDC
