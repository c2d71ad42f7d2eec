#pragma once

#include <QHash>
#include <QPair>
#include <QString>

namespace TDC {

// Reads the login name and password for a server from a netrc file: "machine",
// "login", "password" and "default", separated by any white space.
class NetrcParser
{
public:
    using LoginPair = QPair<QString, QString>;

    // An empty location means ".netrc" in the user's home folder.
    explicit NetrcParser(const QString &file = QString());

    // True when the file gave a machine entry or a default entry. A file that others than
    // its owner may read or write is not read at all: false, with errorString() saying why.
    bool parse();
    // Why the file was refused, as one sentence; empty when it was not.
    QString errorString() const { return _errorString; }
    // The entry of that machine, otherwise the default pair (possibly empty).
    LoginPair find(const QString &machine) const;

private:
    void storeEntry(QString &machine, LoginPair &pair, bool &isDefault);

    QHash<QString, LoginPair> _entries;
    LoginPair _default;
    QString _netrcLocation;
    QString _errorString;
};

} // namespace TDC
