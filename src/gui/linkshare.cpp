#include "linkshare.h"

#include "ocssharejob.h"

#include <QJsonObject>

namespace TDC {

QDate shareDateFromText(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

QDate answeredExpireDate(const QJsonDocument &reply, const QVariant &asked)
{
    const QJsonValue expiration = reply.object()
                                      .value(QStringLiteral("ocs"))
                                      .toObject()
                                      .value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("expiration"));
    return expiration.isString() ? shareDateFromText(expiration.toString()) : asked.toDate();
}

LinkShare::LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, const QString &name,
    const QString &token, Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate,
    const QString &note, const QString &label, bool hideDownload)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions)
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(url)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _link;
    url.setPath(url.path() + QStringLiteral("/download"));
    return url;
}

OcsShareJob *LinkShare::newUpdateJob(ResultSlot slot)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, slot);
    return job;
}

void LinkShare::setName(const QString &name)
{
    newUpdateJob(&LinkShare::slotNameSet)->setName(getId(), name);
}

void LinkShare::slotNameSet(const QJsonDocument &, const QVariant &value)
{
    _name = value.toString();
    emit nameSet();
}

void LinkShare::setNote(const QString &note)
{
    newUpdateJob(&LinkShare::slotNoteSet)->setNote(getId(), note);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void LinkShare::setLabel(const QString &label)
{
    newUpdateJob(&LinkShare::slotLabelSet)->setLabel(getId(), label);
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    if (value.toString() == _label) {
        return;
    }
    _label = value.toString();
    emit labelSet();
}

void LinkShare::setHideDownload(bool hide)
{
    newUpdateJob(&LinkShare::slotHideDownloadSet)->setHideDownload(getId(), hide);
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    if (!value.isValid()) {
        return;
    }
    _hideDownload = value.toBool();
    emit hideDownloadSet();
}

void LinkShare::setExpireDate(const QDate &date)
{
    newUpdateJob(&LinkShare::slotExpireDateSet)->setExpireDate(getId(), date);
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = answeredExpireDate(reply, value);
    emit expireDateSet();
}

} // namespace TDC
