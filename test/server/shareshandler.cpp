/*
 * Answers the requests of an OCS file sharing API from the accounts, files, shares and groups held
 * in the server state. A request has to pass accepts before handle picks an operation by the path
 * after the API prefix and by the method. The operations read their input from the request's
 * query, make each change to the shares inside a function passed to changeSharing, and build their
 * answers with OcsHandler::reply. Shares go through shareObject on the way out, so listed, new and
 * updated ones look the same. Only the owner of a share can update or remove it.
 */
#include "shareshandler.h"

#include "ocshandler.h"
#include "serverstate.h"

#include <QJsonArray>

namespace TDC::TestServer {

namespace {
// Stands in the answers for a password that is set, so a client learns that there is one but not
// its text.
const QString passwordMarker = QStringLiteral("***redacted***");
// accepts compares these segments and route skips as many as there are here, so both follow a
// change to this list.
const QStringList apiPrefix { QStringLiteral("apps"), QStringLiteral("files_sharing"), QStringLiteral("api"),
    QStringLiteral("v1") };

// The segments after the API prefix: ocs/v2.php/apps/files_sharing/api/v1/shares/7 gives "shares"
// and "7". It checks nothing itself and relies on accepts having matched the prefix.
QStringList route(const HttpRequest &request)
{
    return request.segments.mid(2 + apiPrefix.size());
}

// A missing parameter gives an empty string, just like one that was sent empty. Where the
// difference matters, callers ask hasParam as well.
QString param(const HttpRequest &request, const QString &name)
{
    return request.query.queryItemValue(name, QUrl::FullyDecoded);
}

bool hasParam(const HttpRequest &request, const QString &name)
{
    return request.query.hasQueryItem(name);
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and both "/" and an empty path give an
// empty list.
QStringList segmentsOf(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Brings a path to one spelling so that paths can be compared as plain strings: "a//b/" becomes
// "/a/b", and an empty path becomes "/".
QString normalized(const QString &path)
{
    return QLatin1Char('/') + segmentsOf(path).join(QLatin1Char('/'));
}

HttpResponse error(const HttpRequest &request, int status, const QString &message)
{
    return OcsHandler::reply(request, QJsonArray(), status, message);
}
} // namespace

// At least one segment has to follow the prefix, so the bare prefix is not accepted. The size is
// tested before the first two segments are read, while mid just gives an empty list for a short
// path.
bool SharesHandler::accepts(const HttpRequest &request) const
{
    const QStringList rest = request.segments.mid(2);
    return request.segments.size() >= 2 && request.segments.first() == QLatin1String("ocs")
        && (request.segments[1] == QLatin1String("v1.php") || request.segments[1] == QLatin1String("v2.php"))
        && rest.mid(0, apiPrefix.size()) == apiPrefix && rest.size() > apiPrefix.size();
}

// Follows the keys down from the "files_sharing" capabilities. A missing key or a value that is no
// object gives an undefined value instead of failing. Callers that compare with false therefore
// take a missing switch as on, and those that use toBool take a missing rule as not enforced.
QJsonValue SharesHandler::sharing(const QStringList &keys) const
{
    QJsonValue value = _state.capabilities().value(QStringLiteral("files_sharing"));
    for (const QString &key : keys) {
        value = value.toObject().value(key);
    }
    return value;
}

HttpResponse SharesHandler::handle(HttpRequest &request)
{
    // Has to come before the dispatch: the operations get the request as const and look up
    // parameters in its query only.
    request.addFormParameters();
    if (sharing({ QStringLiteral("api_enabled") }) == QJsonValue(false)) {
        return error(request, 404, QStringLiteral("Share API is disabled"));
    }
    const QStringList path = route(request);
    if (path == QStringList { QStringLiteral("sharees") } && request.method == "GET") {
        return sharees(request);
    }
    // value(0) gives an empty string when the list is empty. A sharees request with a method other
    // than GET also ends here, as does a path such as shares/7/x.
    if (path.value(0) != QLatin1String("shares") || path.size() > 2) {
        return error(request, 998, QStringLiteral("Invalid query"));
    }
    if (path.size() == 1) {
        if (request.method == "GET") {
            return list(request);
        }
        if (request.method == "POST") {
            return create(request);
        }
        return error(request, 405, QStringLiteral("Method not allowed"));
    }
    // The id is checked before the method, so PATCH on shares/abc gets 404 while PATCH on shares/7
    // gets 405.
    bool ok = false;
    const int id = path[1].toInt(&ok);
    if (!ok) {
        return error(request, 404, QStringLiteral("Wrong share ID, share does not exist"));
    }
    if (request.method == "PUT") {
        return update(request, id);
    }
    if (request.method == "DELETE") {
        return remove(request, id);
    }
    return error(request, 405, QStringLiteral("Method not allowed"));
}

QJsonObject SharesHandler::shareObject(const ServerShare &share, const QString &baseUrl)
{
    const bool link = share.shareType == 3;
    // Empty when the share has no password; the fields filled from it then become null.
    const QString marker = share.password.isEmpty() ? QString() : passwordMarker;
    // An empty fileOwner means that the owner of the share also owns the file. The zeros in the
    // date format are no format codes, so they are copied as they stand and the expiration reads
    // as midnight of that day.
    QJsonObject object { { QStringLiteral("id"), QString::number(share.id) },
        { QStringLiteral("share_type"), share.shareType }, { QStringLiteral("uid_owner"), share.owner },
        { QStringLiteral("displayname_owner"), share.owner },
        { QStringLiteral("uid_file_owner"), share.fileOwner.isEmpty() ? share.owner : share.fileOwner },
        { QStringLiteral("path"), share.path },
        { QStringLiteral("item_type"), share.isFolder ? QStringLiteral("folder") : QStringLiteral("file") },
        { QStringLiteral("permissions"), share.permissions }, { QStringLiteral("note"), share.note },
        { QStringLiteral("expiration"),
            share.expiration.isValid() ? QJsonValue(share.expiration.toString(QStringLiteral("yyyy-MM-dd 00:00:00")))
                                       : QJsonValue(QJsonValue::Null) } };
    // A link has no recipient, so its share_with holds the password marker or null.
    if (link) {
        object.insert(QStringLiteral("token"), share.token);
        object.insert(QStringLiteral("url"), QString(baseUrl + QStringLiteral("/index.php/s/") + share.token));
        object.insert(QStringLiteral("name"), share.name);
        object.insert(QStringLiteral("label"), share.label);
        object.insert(QStringLiteral("hide_download"), share.hideDownload ? 1 : 0);
        object.insert(QStringLiteral("share_with"), marker.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(marker));
        object.insert(QStringLiteral("share_with_displayname"), QJsonValue(QJsonValue::Null));
    } else {
        object.insert(QStringLiteral("share_with"), share.shareWith);
        object.insert(QStringLiteral("share_with_displayname"), share.shareWithDisplayName);
    }
    object.insert(QStringLiteral("password"), marker.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(marker));
    return object;
}

// Lists either the shares that reach the user, with shared_with_me, or those the user made. The
// path filter means a different place in each case.
HttpResponse SharesHandler::list(const HttpRequest &request)
{
    const QString user = request.user;
    const bool withMe = param(request, QStringLiteral("shared_with_me")) == QLatin1String("true");
    const bool reshares = param(request, QStringLiteral("reshares")) == QLatin1String("true");
    const bool byPath = hasParam(request, QStringLiteral("path"));
    // Without the parameter this is "/", so byPath has to decide whether the filter applies at
    // all.
    const QString path = normalized(param(request, QStringLiteral("path")));
    // Only a path among the user's own files is looked up. With shared_with_me an unknown path
    // just matches no share and gives an empty list.
    if (byPath && !withMe && !_state.files(user)->info(segmentsOf(path)).exists) {
        return error(request, 404, QStringLiteral("Wrong path, file/folder does not exist"));
    }
    // The names of the groups the user belongs to, gathered once so that the loop over the shares
    // only has to look up a name.
    const QStringList groups = _state.changeSharing([&](SharingState &sharing) {
        QStringList memberOf;
        for (auto it = sharing.groups.constBegin(); it != sharing.groups.constEnd(); ++it) {
            if (it.value().contains(user)) {
                memberOf.append(it.key());
            }
        }
        return memberOf;
    });
    const QString baseUrl = _state.baseUrl().toString();
    QJsonArray answer;
    for (const ServerShare &share : _state.sharing().shares) {
        bool listed = false;
        if (withMe) {
            // Type 0 names a user and type 1 a group. Shares by mail, type 4, have an address as
            // recipient and are not listed here.
            const bool toMe = (share.shareType == 0 && share.shareWith == user)
                || (share.shareType == 1 && groups.contains(share.shareWith));
            // The recipient sees the share under its target path: one made of /Docs/a.txt by
            // create is found with path=/a.txt.
            const QString seenAt = share.targetPath.isEmpty() ? share.path : share.targetPath;
            listed = toMe && (!byPath || seenAt == path);
        } else {
            const QString fileOwner = share.fileOwner.isEmpty() ? share.owner : share.fileOwner;
            // With reshares the list also takes in shares that others made of files this user
            // owns.
            const bool mine = share.owner == user || (reshares && fileOwner == user);
            listed = mine && (!byPath || share.path == path);
        }
        if (listed) {
            answer.append(shareObject(share, baseUrl));
        }
    }
    return OcsHandler::reply(request, answer);
}

// Returns the text of the refusal, or an empty string when the date may be set. An invalid date
// gets no refusal here, as update itself tells an unreadable date from an empty one. The last
// allowed day is included: with 7 days on 1 March, 8 March passes and 9 March is refused.
QString SharesHandler::checkExpiry(const QDate &date) const
{
    const QJsonObject expiry = sharing({ QStringLiteral("public"), QStringLiteral("expire_date") }).toObject();
    if (!expiry.value(QStringLiteral("enforced")).toBool() || !date.isValid()) {
        return {};
    }
    const int days = expiry.value(QStringLiteral("days")).toInt();
    if (date > QDate::currentDate().addDays(days)) {
        return QStringLiteral("Cannot set expiration date more than %1 days in the future").arg(days);
    }
    return {};
}

// Fills in a local share and checks it by its type; it is added to the state only after the last
// check, so a refused request leaves nothing behind.
HttpResponse SharesHandler::create(const HttpRequest &request)
{
    const QString user = request.user;
    const QString path = normalized(param(request, QStringLiteral("path")));
    const auto info = _state.files(user)->info(segmentsOf(path));
    // The root is refused even though it exists. The target path below relies on this, since it
    // needs at least one segment.
    if (!info.exists || path == QLatin1String("/")) {
        return error(request, 404, QStringLiteral("Wrong path, file/folder does not exist"));
    }
    ServerShare share;
    share.owner = user;
    share.path = path;
    share.isFolder = info.isDir;
    share.shareType = param(request, QStringLiteral("shareType")).toInt();
    share.password = param(request, QStringLiteral("password"));
    share.name = param(request, QStringLiteral("name"));
    // Starting value, which user, group and mail shares keep; a link replaces it with 1 or 4.
    share.permissions = info.isDir ? 31 : 19;
    const QJsonObject expiry = sharing({ QStringLiteral("public"), QStringLiteral("expire_date") }).toObject();
    // An enforced expiry gives the new share the latest day that checkExpiry would let pass.
    if (expiry.value(QStringLiteral("enforced")).toBool()) {
        share.expiration = QDate::currentDate().addDays(expiry.value(QStringLiteral("days")).toInt());
    }
    switch (share.shareType) {
    case 3: {
        if (sharing({ QStringLiteral("public"), QStringLiteral("enabled") }) == QJsonValue(false)) {
            return error(request, 403, QStringLiteral("Public link sharing is disabled by the administrator"));
        }
        if (share.password.isEmpty()
            && sharing({ QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("enforced") }).toBool()) {
            return error(request, 403, QStringLiteral("Password needs to be set for a link share"));
        }
        // A link may ask for 4 only, and only on a folder. Without the parameter it gets 1.
        if (hasParam(request, QStringLiteral("permissions"))) {
            if (param(request, QStringLiteral("permissions")) != QLatin1String("4") || !info.isDir) {
                return error(request, 400, QStringLiteral("Invalid permissions for a link share"));
            }
            share.permissions = 4;
        } else {
            share.permissions = 1;
        }
        break;
    }
    case 0:
    case 1:
    case 4: {
        share.shareWith = param(request, QStringLiteral("shareWith"));
        if (share.shareType == 0) {
            // Sharing with oneself gets the same answer as an unknown user.
            const auto recipient = _state.user(share.shareWith);
            if (!recipient || share.shareWith == user) {
                return error(request, 404, QStringLiteral("Please specify a valid user"));
            }
            share.shareWithDisplayName = recipient->displayName;
        } else if (share.shareType == 1) {
            if (!_state.sharing().groups.contains(share.shareWith)) {
                return error(request, 404, QStringLiteral("Please specify a valid group"));
            }
            share.shareWithDisplayName = share.shareWith;
        } else {
            if (!share.shareWith.contains(QLatin1Char('@'))) {
                return error(request, 404, QStringLiteral("Please specify a valid email address"));
            }
            if (share.password.isEmpty()
                && sharing({ QStringLiteral("sharebymail"), QStringLiteral("password"), QStringLiteral("enforced") })
                       .toBool()) {
                return error(request, 400, QStringLiteral("Password needs to be set for an email share"));
            }
            share.shareWithDisplayName = share.shareWith;
        }
        // The share appears at the top level of the recipient's files, so /Docs/a.txt becomes
        // /a.txt.
        share.targetPath = QLatin1Char('/') + segmentsOf(path).last();
        break;
    }
    default:
        return error(request, 400, QStringLiteral("Unknown share type"));
    }
    // The share is read back by the id that add returned, so the answer shows it as stored and not
    // as the local copy was.
    const int id = _state.changeSharing([&](SharingState &sharing) { return sharing.add(share); });
    return OcsHandler::reply(request, shareObject(*_state.sharing().share(id), _state.baseUrl().toString()));
}

// Changes only the fields whose parameters were sent. The function given to changeSharing returns
// a copy of the changed share, or nothing after putting the reason in refusal.
HttpResponse SharesHandler::update(const HttpRequest &request, int id)
{
    // The capabilities are read before the sharing state is locked.
    const QString expireText = param(request, QStringLiteral("expireDate"));
    const QDate expireDate = QDate::fromString(expireText, QStringLiteral("yyyy-MM-dd"));
    const QString expiryRefusal = checkExpiry(expireDate);
    QString refusal;
    const auto changed = _state.changeSharing([&](SharingState &sharing) -> std::optional<ServerShare> {
        ServerShare *share = sharing.share(id);
        // A share of another owner gets the same answer as one that does not exist.
        if (!share || share->owner != request.user) {
            refusal = QStringLiteral("Wrong share ID, share does not exist");
            return std::nullopt;
        }
        if (hasParam(request, QStringLiteral("permissions"))) {
            bool ok = false;
            const int permissions = param(request, QStringLiteral("permissions")).toInt(&ok);
            if (!ok || permissions < 1 || permissions > 31) {
                refusal = QStringLiteral("Invalid permissions");
                return std::nullopt;
            }
            share->permissions = permissions;
        }
        // An empty password that was sent removes the old one, and the answer then shows null.
        if (hasParam(request, QStringLiteral("password"))) {
            share->password = param(request, QStringLiteral("password"));
        }
        if (hasParam(request, QStringLiteral("expireDate"))) {
            // An empty text is allowed: it gives an invalid date, which stands for no expiration
            // and is shown as null. A text such as 30 February is also invalid, but not empty, and
            // is refused.
            if (!expireText.isEmpty() && !expireDate.isValid()) {
                refusal = QStringLiteral("Invalid date, date format must be YYYY-MM-DD");
                return std::nullopt;
            }
            if (!expiryRefusal.isEmpty()) {
                refusal = expiryRefusal;
                return std::nullopt;
            }
            share->expiration = expireDate;
        }
        // Sets a text only when its parameter was sent, so an empty value clears the field and a
        // missing one leaves it alone.
        const auto setText = [&](const QString &name, QString &field) {
            if (hasParam(request, name)) {
                field = param(request, name);
            }
        };
        setText(QStringLiteral("note"), share->note);
        setText(QStringLiteral("label"), share->label);
        setText(QStringLiteral("name"), share->name);
        if (hasParam(request, QStringLiteral("hideDownload"))) {
            share->hideDownload = param(request, QStringLiteral("hideDownload")) == QLatin1String("true");
        }
        return *share;
    });
    if (!changed) {
        // The status hangs on the first word of the refusal: a missing share starts with "Wrong"
        // and gives 404, the other texts give 400. Rewording a refusal can change the status.
        return error(request, refusal.startsWith(QLatin1String("Wrong")) ? 404 : 400, refusal);
    }
    return OcsHandler::reply(request, shareObject(*changed, _state.baseUrl().toString()));
}

// The owner check and the removal run in one call of changeSharing, so both work on the same
// state.
HttpResponse SharesHandler::remove(const HttpRequest &request, int id)
{
    const bool removed = _state.changeSharing([&](SharingState &sharing) {
        const ServerShare *share = sharing.share(id);
        if (!share || share->owner != request.user) {
            return false;
        }
        sharing.shares.removeIf([id](const ServerShare &s) { return s.id == id; });
        return true;
    });
    if (!removed) {
        return error(request, 404, QStringLiteral("Wrong share ID, share does not exist"));
    }
    return OcsHandler::reply(request, QJsonArray());
}

namespace {
// One suggestion in the form clients expect: the label to show, and in "value" the type and
// recipient that create takes as shareType and shareWith.
QJsonObject shareeElement(const QString &label, int type, const QString &shareWith, const QString &info = {})
{
    return QJsonObject { { QStringLiteral("label"), label },
        { QStringLiteral("value"),
            QJsonObject { { QStringLiteral("shareType"), type }, { QStringLiteral("shareWith"), shareWith },
                { QStringLiteral("shareWithAdditionalInfo"), info } } } };
}
} // namespace

// Suggests recipients for a search text. Each hit goes either to the exact matches or to the
// partial ones, and only the partial ones are split into pages.
HttpResponse SharesHandler::sharees(const HttpRequest &request)
{
    const QString search = param(request, QStringLiteral("search"));
    // A page that is missing, unreadable or below 1 becomes the first page.
    const int page = qMax(1, param(request, QStringLiteral("page")).toInt());
    const int perPage = hasParam(request, QStringLiteral("perPage")) ? param(request, QStringLiteral("perPage")).toInt() : 200;
    const bool lookup = param(request, QStringLiteral("lookup")) == QLatin1String("true");
    const auto matches = [&](const QStringList &texts) {
        return std::any_of(texts.cbegin(), texts.cend(),
            [&](const QString &text) { return text.contains(search, Qt::CaseInsensitive); });
    };
    const auto exact = [&](const QStringList &texts) {
        return std::any_of(texts.cbegin(), texts.cend(),
            [&](const QString &text) { return text.compare(search, Qt::CaseInsensitive) == 0; });
    };
    QJsonObject partial;
    QJsonObject exactMatches;
    // value gives a copy of the array, so the longer array has to be put back into the object.
    const auto add = [&](const QString &category, const QJsonObject &element, bool isExact) {
        QJsonObject &target = isExact ? exactMatches : partial;
        QJsonArray array = target.value(category).toArray();
        array.append(element);
        target.insert(category, array);
    };
    // Every text contains the empty string, so without this check an empty search would match all
    // users and groups.
    if (!search.isEmpty()) {
        for (const QString &name : _state.userNames()) {
            const auto account = _state.user(name);
            if (name == request.user || !matches({ name, account->displayName, account->email })) {
                continue;
            }
            add(QStringLiteral("users"), shareeElement(account->displayName, 0, name, account->email),
                exact({ name, account->displayName, account->email }));
        }
        const SharingState sharing = _state.sharing();
        QStringList groups = sharing.groups.keys();
        // A fixed order keeps the entries of a page from depending on how the groups are stored.
        groups.sort();
        for (const QString &group : std::as_const(groups)) {
            if (matches({ group })) {
                add(QStringLiteral("groups"), shareeElement(group, 1, group), exact({ group }));
            }
        }
        // A text with "@" is offered as a mail recipient as it stands. It counts as exact, so the
        // partial emails stay empty.
        if (search.contains(QLatin1Char('@'))) {
            add(QStringLiteral("emails"), shareeElement(search, 4, search), true);
        }
        if (lookup) {
            for (const QJsonValue &entry : sharing.lookupEntries) {
                if (matches({ entry.toObject().value(QStringLiteral("label")).toString() })) {
                    // Lookup entries are passed on unchanged and count as partial even when the
                    // label equals the search.
                    add(QStringLiteral("lookup"), entry.toObject(), false);
                }
            }
        }
    }
    // One page of every category of partial matches.
    for (auto it = partial.begin(); it != partial.end(); ++it) {
        const QJsonArray all = it->toArray();
        QJsonArray pageOf;
        // With 5 hits, page 2 and 3 per page, i runs over 3 and 4. A page past the end leaves an
        // empty array.
        for (int i = (page - 1) * perPage; i < qMin(int(all.size()), page * perPage); ++i) {
            pageOf.append(all.at(i));
        }
        *it = pageOf;
    }
    // Gives clients an array for every category, including remotes, circles and rooms, which
    // nothing above fills. Lookup has no counterpart among the exact matches.
    for (const QString &category : { QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
             QStringLiteral("remotes"), QStringLiteral("circles"), QStringLiteral("rooms"), QStringLiteral("lookup") }) {
        if (!partial.contains(category)) {
            partial.insert(category, QJsonArray());
        }
        if (!exactMatches.contains(category) && category != QLatin1String("lookup")) {
            exactMatches.insert(category, QJsonArray());
        }
    }
    // These two are added after the paging, which treats each value in partial as an array and
    // would replace them with empty ones.
    partial.insert(QStringLiteral("exact"), exactMatches);
    partial.insert(QStringLiteral("lookupEnabled"), lookup);
    return OcsHandler::reply(request, partial);
}

} // namespace TDC::TestServer
