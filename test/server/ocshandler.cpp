/*
 * Serves the OCS routes and wraps their data in the OCS envelope. handle() compares the path after
 * the version segment, and the method, with the fixed routes, then asks the state for a file
 * action and ends with status 998. The routes build JSON values and pass them to the static
 * reply(), which picks the status numbers by API version and the body format by what the request
 * asks for. Accounts, app passwords, tokens and the prepared answers are in the shared
 * ServerState.
 */
#include "ocshandler.h"

#include "serverstate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace TDC::TestServer {

namespace {
const QString ocs = QStringLiteral("ocs");

// value() gives an empty string for a path that is too short, so anything but "v1.php" is treated
// as v2.
bool isV1(const HttpRequest &request)
{
    return request.segments.value(1) == QLatin1String("v1.php");
}

// "/ocs/v2.php/cloud/user" gives {"cloud", "user"}, the same as under v1.php, so routes are
// written once for both versions.
QStringList route(const HttpRequest &request)
{
    return request.segments.mid(2);
}

QByteArray compact(const QJsonValue &value)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // A scalar: wrap it in an array and take the array off again.
    const QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // QJsonDocument takes only an object or an array as its root. The string a is written as
    // ["a"], and without the first and last character "a" remains, quotes included.
    return text.mid(1, text.size() - 2);
}

QString xmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

// Recursive: {"a": [1, true]} becomes <a><element>1</element><element>1</element></a>. Keys turn
// into tag names unescaped, so they have to be valid XML names. Null ends in the last line as
// empty text.
QString toXml(const QJsonValue &value)
{
    if (value.isObject()) {
        QString out;
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            out += QLatin1Char('<') + it.key() + QLatin1Char('>') + toXml(*it) + QStringLiteral("</") + it.key()
                + QLatin1Char('>');
        }
        return out;
    }
    if (value.isArray()) {
        QString out;
        for (const QJsonValue &element : value.toArray()) {
            out += QStringLiteral("<element>") + toXml(element) + QStringLiteral("</element>");
        }
        return out;
    }
    // The way PHP turns booleans into strings: true is "1" and false is empty.
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("1") : QString();
    }
    if (value.isDouble()) {
        // 17 significant digits keep every double exact; 'g' drops trailing zeros, so 5 is written
        // as "5", while 0.1 comes out as 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    }
    return xmlText(value.toString());
}

// In v1 a failure still travels with HTTP 200 and shows only in the envelope, except 997, which
// gives 401. In v2 the HTTP status follows the OCS status.
int httpStatusFor(bool v1, int ocsStatus)
{
    if (v1) {
        return ocsStatus == 997 ? 401 : 200;
    }
    switch (ocsStatus) {
    case 100:
    case 200:
        return 200;
    case 997:
        return 401;
    case 998:
        return 404;
    default:
        // A status that is itself an HTTP error passes through, such as 403; others, such as 999,
        // become 400.
        return ocsStatus >= 400 && ocsStatus < 600 ? ocsStatus : 400;
    }
}
} // namespace

bool OcsHandler::accepts(const HttpRequest &request) const
{
    // The size check has to come first, as first() and [1] need those segments to exist.
    return request.segments.size() >= 2 && request.segments.first() == ocs
        && (request.segments[1] == QLatin1String("v1.php") || request.segments[1] == QLatin1String("v2.php"));
}

bool OcsHandler::isPublic(const HttpRequest &request) const
{
    // Compares the whole route, so a longer path below "cloud/capabilities" is not public. The
    // method plays no part here.
    return route(request) == QStringList { QStringLiteral("cloud"), QStringLiteral("capabilities") };
}

HttpResponse OcsHandler::handle(HttpRequest &request)
{
    const QStringList path = route(request);
    const QString joined = path.join(QLatin1Char('/'));
    if (joined == QLatin1String("cloud/capabilities") && request.method == "GET") {
        return capabilities(request);
    }
    if (joined == QLatin1String("cloud/user") && request.method == "GET") {
        return currentUser(request);
    }
    if (joined == QLatin1String("core/apppassword") && request.method == "DELETE") {
        return deleteAppPassword(request);
    }
    if (joined == QLatin1String("core/getapppassword") && request.method == "GET") {
        return newAppPassword(request);
    }
    if (joined == QLatin1String("apps/terms_of_service/terms") && request.method == "GET") {
        return termsOfService(request);
    }
    if (joined == QLatin1String("core/navigation/apps") && request.method == "GET") {
        return navigationApps(request);
    }
    if (joined == QLatin1String("apps/files/api/v1/directEditing") && request.method == "GET") {
        return reply(request, QJsonObject { { QStringLiteral("editors"), _state.directEditors() },
                                  { QStringLiteral("creators"), QJsonObject() } });
    }
    if (joined == QLatin1String("apps/files/api/v1/directEditing/open") && request.method == "POST") {
        return openDirectEditing(request);
    }
    // Five fixed segments and the token as the sixth: "apps/files/api/v1/openlocaleditor/abc"
    // passes "abc" on.
    if (path.size() == 6 && path.mid(0, 5).join(QLatin1Char('/')) == QLatin1String("apps/files/api/v1/openlocaleditor")
        && request.method == "POST") {
        return openLocalEditor(request, path.last());
    }
    // Asked only after the fixed routes did not match, and without regard to the method. The
    // second value is the OCS status, where 0 stands for success as in reply().
    if (const auto action = _state.fileActionReply(joined)) {
        return reply(request, action->first, action->second,
            action->second == 0 ? QStringLiteral("OK") : QStringLiteral("The action failed"));
    }
    // Also reached by a known path with the wrong method. 998 gives HTTP 404 in v2 and HTTP 200 in
    // v1.
    return reply(request, QJsonArray(), 998,
        QStringLiteral("Invalid query, please check the syntax. API specifications are here: "
                       "http://www.cirrane.org/developer-manual"));
}

HttpResponse OcsHandler::openDirectEditing(HttpRequest &request) const
{
    // Has to run before the query is read, since the path and the editor may come as form
    // parameters of the POST.
    request.addFormParameters();
    const DirectEditingOpen open { request.user, request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
        request.query.queryItemValue(QStringLiteral("editorId"), QUrl::FullyDecoded) };
    if (!_state.directEditors().contains(open.editorId)) {
        return reply(request, QJsonArray(), 400, QStringLiteral("Invalid editor"));
    }
    const QString root = _state.dataRoot() + QLatin1Char('/') + open.user;
    // cleanPath() resolves ".." before the prefix is compared: for user "ann" the path
    // "/../ann2/a.txt" ends in "/ann2/a.txt" and is refused. The slash after root matters, as
    // "ann2" also starts with "ann". The user's root folder itself does not pass either.
    const QString local = QDir::cleanPath(root + QLatin1Char('/') + open.path);
    if (!local.startsWith(root + QLatin1Char('/')) || !QFileInfo::exists(local)) {
        return reply(request, QJsonArray(), 404, QStringLiteral("File not found"));
    }
    // Comes after the checks, so a refused request records nothing in the state.
    const QString token = _state.openDirectEditing(open);
    const QString url = _state.baseUrl().toString() + QStringLiteral("/index.php/apps/files/directEditing/") + token;
    return reply(request, QJsonObject { { QStringLiteral("url"), url } });
}

HttpResponse OcsHandler::termsOfService(const HttpRequest &request) const
{
    const auto hasSigned = _state.termsSigned(request.user);
    // Tests whether there is a value, not what it is: a stored false means the terms are not
    // signed yet and is answered in the envelope below.
    if (!hasSigned) {
        return HttpResponse::empty(404); // the terms app is not installed
    }
    return reply(request, QJsonObject { { QStringLiteral("hasSigned"), *hasSigned }, { QStringLiteral("terms"), QJsonArray() } });
}

HttpResponse OcsHandler::openLocalEditor(const HttpRequest &request, const QString &token) const
{
    const QString path = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    // The query carries the path with a leading slash, while the token check takes it without:
    // "/a/b.txt" is looked up as "a/b.txt". A missing path is empty and ends here as well.
    if (!path.startsWith(QLatin1Char('/')) || !_state.isLocalEditorTokenFor(token, request.user, path.mid(1))) {
        return reply(request, QJsonArray(), 403, QStringLiteral("Invalid token"));
    }
    return reply(request, QJsonArray());
}

HttpResponse OcsHandler::navigationApps(const HttpRequest &request) const
{
    const QJsonArray apps = _state.navigationApps();
    // Made from the apps and not from the finished body, so JSON and XML answers of both versions
    // share one tag.
    const QByteArray etag = '"' + QCryptographicHash::hash(compact(apps), QCryptographicHash::Sha1).toHex() + '"';
    HttpResponse response = request.headers.value("If-None-Match") == etag ? HttpResponse::empty(304) : reply(request, apps);
    response.headers.set("ETag", etag);
    return response;
}

// The status is used twice: statusCode goes into the envelope, and httpStatusFor() derives the
// HTTP status from it. With 403, v1 answers HTTP 200 around statuscode 403, and v2 answers 403 in
// both places.
HttpResponse OcsHandler::reply(
    const HttpRequest &request, const QJsonValue &data, int ocsStatus, const QString &message)
{
    const bool v1 = isV1(request);
    const int statusCode = ocsStatus == 0 ? (v1 ? 100 : 200) : ocsStatus;
    const bool ok = statusCode == 100 || statusCode == 200;
    // Either sign is enough, so format=xml with a JSON Accept header still gets JSON. The header
    // is searched as text, which lets lists and parameters such as "application/json;q=0.5" match.
    const bool json = request.query.queryItemValue(QStringLiteral("format")) == QLatin1String("json")
        || request.headers.value("Accept").contains("application/json");
    HttpResponse response;
    response.status = httpStatusFor(v1, statusCode);
    if (json) {
        QJsonObject meta { { QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure") },
            { QStringLiteral("statuscode"), statusCode }, { QStringLiteral("message"), message } };
        if (v1) {
            meta.insert(QStringLiteral("totalitems"), QString());
            meta.insert(QStringLiteral("itemsperpage"), QString());
        }
        // Joined by hand because QJsonObject sorts its keys and would write "data" before "meta".
        response.body = "{\"ocs\":{\"meta\":" + compact(meta) + ",\"data\":" + compact(data) + "}}";
        response.headers.set("Content-Type", "application/json; charset=utf-8");
    } else {
        // The message and the data go into one arg() call, which fills both places at once. In
        // separate calls a "%4" inside the message would be taken for the place of the data.
        const QString body = QStringLiteral("<?xml version=\"1.0\"?>\n<ocs>\n <meta>\n  <status>%1</status>\n"
                                            "  <statuscode>%2</statuscode>\n  <message>%3</message>\n </meta>\n"
                                            " <data>%4</data>\n</ocs>\n")
                                 .arg(ok ? QStringLiteral("ok") : QStringLiteral("failure"))
                                 .arg(statusCode)
                                 .arg(xmlText(message), toXml(data));
        response.body = body.toUtf8();
        response.headers.set("Content-Type", "text/xml; charset=UTF-8");
    }
    // Set by the OCS status, so a v1 failure sent with HTTP 200 has it too.
    if (!ok) {
        response.errorMessage = message;
    }
    return response;
}

HttpResponse OcsHandler::capabilities(const HttpRequest &request) const
{
    const QStringList numbers = _state.version().split(QLatin1Char('.'));
    const QJsonObject version { { QStringLiteral("major"), numbers.value(0).toInt() },
        { QStringLiteral("minor"), numbers.value(1).toInt() }, { QStringLiteral("micro"), numbers.value(2).toInt() },
        { QStringLiteral("string"), numbers.mid(0, 3).join(QLatin1Char('.')) },
        { QStringLiteral("edition"), QString() }, { QStringLiteral("extendedSupport"), false } };
    HttpResponse response = reply(request,
        QJsonObject {
            { QStringLiteral("version"), version }, { QStringLiteral("capabilities"), _state.capabilities() } });
    // Hashes the finished body, so the tag differs between JSON and XML and between v1 and v2.
    // "If-None-Match" is not looked at here; the full answer goes out each time.
    response.headers.set("ETag", '"' + QCryptographicHash::hash(response.body, QCryptographicHash::Md5).toHex() + '"');
    return response;
}

// Needs request.user to be an account the state knows, as the result of the lookup is dereferenced
// directly. A user without a file tree counts as using 0 bytes.
HttpResponse OcsHandler::currentUser(const HttpRequest &request) const
{
    const auto account = _state.user(request.user);
    FileTree *tree = _state.files(request.user);
    const qint64 used = tree ? tree->summary({}).size : 0;
    // Any negative quota means no limit and is sent as -3. With 50 bytes used, quota -1 gives free
    // -3, total 50, relative 0; quota 200 gives free 150, total 200, relative 25. Use above the
    // quota gives free 0 and a relative value over 100. Quota 0 skips the division and gives 0.
    const qint64 total = account->quota < 0 ? -3 : account->quota;
    const QJsonObject quota { { QStringLiteral("free"), total < 0 ? -3 : qMax<qint64>(0, total - used) },
        { QStringLiteral("used"), used }, { QStringLiteral("total"), total < 0 ? used : total },
        { QStringLiteral("relative"), total > 0 ? double(used) * 100 / double(total) : 0.0 },
        { QStringLiteral("quota"), total } };
    return reply(request,
        QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("id"), account->name },
            { QStringLiteral("display-name"), account->displayName },
            { QStringLiteral("displayname"), account->displayName }, { QStringLiteral("email"), account->email },
            { QStringLiteral("quota"), quota }, { QStringLiteral("groups"), QJsonArray() },
            { QStringLiteral("language"), QStringLiteral("en") } });
}

HttpResponse OcsHandler::deleteAppPassword(const HttpRequest &request) const
{
    // Revokes the secret this very request came with, so a client can only give up its own app
    // password here.
    if (!_state.revokeAppPassword(request.user, request.secret)) {
        return reply(request, QJsonArray(), 403, QStringLiteral("Password confirmation is required"));
    }
    return reply(request, QJsonArray());
}

HttpResponse OcsHandler::newAppPassword(const HttpRequest &request) const
{
    // An app password cannot be used to get another one; the request has to come with a different
    // secret.
    if (_state.isAppPassword(request.user, request.secret)) {
        return reply(
            request, QJsonArray(), 403, QStringLiteral("You cannot request an new apppassword with an apppassword"));
    }
    // Id128 gives 32 hex digits without braces or dashes. The password is added to the state
    // before the answer goes out, so the client can use it at once.
    const QByteArray appPassword = QUuid::createUuid().toByteArray(QUuid::Id128);
    _state.addAppPassword(request.user, appPassword);
    return reply(request, QJsonObject { { QStringLiteral("apppassword"), QString::fromLatin1(appPassword) } });
}

} // namespace TDC::TestServer
