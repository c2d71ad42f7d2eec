/*
 * Changes the note and expiry date of a share on the server and mirrors them locally. Each setter
 * sends a job, and its slot updates the member and emits the signal when the job finishes, so the
 * getters keep the old value until then.
 */
#include "usergroupshare.h"

#include "linkshare.h"
#include "ocssharejob.h"

namespace TDC {

UserGroupShare::UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, ShareType shareType,
    bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate,
    const QString &note)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions,
        shareWith)
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    // A request is sent even for an unchanged note. Its errors go to noteSetError, so the caller
    // can tell a failed note from other failures.
    auto *job = new OcsShareJob(account());
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(getId(), note);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date, including none for none, needs no request, but the signal is still
    // emitted so that a waiting caller gets its answer.
    if (date == _expireDate) {
        emit expireDateSet();
        return;
    }
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(getId(), date);
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = answeredExpireDate(reply, value);
    emit expireDateSet();
}

} // namespace TDC
