/*
 * Sends each change of a share to the server as a job of its own and touches the stored values
 * only once that job reports that it finished. A change method creates the job, connects its
 * finished signal to a slot here and starts the request; the slot stores the new value and then
 * signals it. A failed change leaves the stored values as they were.
 */
#include "share.h"

#include "ocssharejob.h"
#include "sharemanager.h"

namespace TDC {

Share::Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, const ShareePtr &shareWith)
    : _account(account)
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
{
}

bool Share::isUserGroupEmailRemoteOrRoom(int type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

OcsShareJob *Share::newJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

void Share::deleteShare()
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::slotDeleted()
{
    // Done before the signal, because a receiver of shareDeleted may drop the share whose account
    // and path are read here.
    ShareManager::refreshFoldersHolding(_account, _path);
    emit shareDeleted();
}

void Share::setPermissions(Permissions permissions)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions.toInt());
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    // The job hands the permissions over as a plain number: 19 becomes read, update and share (1 +
    // 2 + 16).
    _permissions = Permissions::fromInt(value.toInt());
    emit permissionsSet();
}

void Share::setPassword(const QString &password)
{
    // Built without newJob(), which would report a refused password through serverError as well as
    // through passwordSetError.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // Only the fact that a password exists is kept, not its text; an empty value clears the flag.
    _isPasswordSet = !value.toString().isEmpty();
    emit passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    emit passwordSetError(statusCode, message);
}

} // namespace TDC
