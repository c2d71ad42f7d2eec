#pragma once

#include "httpmessage.h"

#include <QList>
#include <QString>

namespace TDC::TestServer {

// A property name: namespace URI and local name.
struct PropertyName
{
    QString ns;
    QString name;

    QString key() const { return QLatin1Char('{') + ns + QLatin1Char('}') + name; }
    static PropertyName fromKey(const QString &key);
    bool operator==(const PropertyName &other) const = default;
};

struct PropfindRequest
{
    enum Kind { Prop, AllProp, PropName } kind = AllProp;
    QList<PropertyName> properties;
};

struct PropertyUpdate
{
    PropertyName name;
    bool remove = false;
    QString value; // XML content, namespaces declared where used
};

QString xmlEscape(const QString &text);

// False for a body that is not well-formed XML or not a propfind element.
bool parsePropfind(const QByteArray &body, PropfindRequest *request);
bool parsePropertyUpdate(const QByteArray &body, QList<PropertyUpdate> *updates);

// The start and end tag of a property in any namespace, with a declaration of its own
// unless it is one of the namespaces declared on the multistatus element.
QString propertyStartTag(const PropertyName &name);
QString propertyEndTag(const PropertyName &name);
QString propertyElement(const PropertyName &name, const QString &content);

// The opening of a multistatus document with the DAV:, td: and cr: prefixes declared.
QByteArray multistatusHead();

// Error answer in the WebDAV error format; exception is the short class name, e.g. "NotFound".
HttpResponse davError(int status, const QString &exception, const QString &message);
// The 405 answer of a path that serves GET and HEAD only.
HttpResponse getOnlyError();

} // namespace TDC::TestServer
