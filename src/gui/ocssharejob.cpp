#include "ocssharejob.h"

namespace TDC {

namespace {
const QString sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
constexpr int linkShareType = 3;
constexpr int permissionCreate = 4;
} // namespace

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account, sharesPath)
{
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    emit shareJobFinished(reply, _value);
}

void OcsShareJob::listShares(const QString &path, const QMap<QString, QString> &extra)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
        addParam(it.key(), it.value());
    }
    // A path without shares
    addPassStatusCode(404);
    start();
}

void OcsShareJob::listSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::postShare(const QString &path, int shareType, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
}

void OcsShareJob::postLinkShare(const QString &path, const QString &name, const QString &password)
{
    postShare(path, linkShareType, name, password);
    // The server demands a password
    addPassStatusCode(403);
    start();
}

void OcsShareJob::postSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    postShare(path, linkShareType, name, password);
    addParam(QStringLiteral("permissions"), QString::number(permissionCreate));
    addPassStatusCode(403);
    start();
}

void OcsShareJob::postRecipientShare(
    const QString &path, int shareType, const QString &shareWith, int /*permissions*/, const QString &password)
{
    // The server gives a recipient share its default permissions.
    postShare(path, shareType, {}, password);
    addParam(QStringLiteral("shareWith"), shareWith);
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

void OcsShareJob::update(const QString &shareId, const QString &name, const QString &wireValue, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, wireValue);
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    update(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(),
        date);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hide)
{
    update(shareId, QStringLiteral("hideDownload"), hide ? QStringLiteral("true") : QStringLiteral("false"), hide);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    update(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    update(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    update(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    update(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setPermissions(const QString &shareId, int permissions)
{
    update(shareId, QStringLiteral("permissions"), QString::number(permissions), permissions);
}

} // namespace TDC
