#pragma once

#include "ocsjob.h"

#include <QDate>
#include <QVariant>

namespace TDC {

// One request of the server's sharing API: lists the shares of a path, creates a share or
// changes or deletes one. A job serves one operation and starts it at once; an update carries
// the value it set back with its result.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(const AccountPtr &account);

    void listShares(const QString &path, const QMap<QString, QString> &extra = {});
    void listSharedWithMe(const QString &path);
    void postLinkShare(const QString &path, const QString &name, const QString &password);
    void postSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void postRecipientShare(const QString &path, int shareType, const QString &shareWith, int permissions,
        const QString &password);
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setHideDownload(const QString &shareId, bool hide);
    void setLabel(const QString &shareId, const QString &label);
    void setName(const QString &shareId, const QString &name);
    void setNote(const QString &shareId, const QString &note);
    void setPassword(const QString &shareId, const QString &password);
    void setPermissions(const QString &shareId, int permissions);

signals:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private slots:
    void jobDone(const QJsonDocument &reply);

private:
    void postShare(const QString &path, int shareType, const QString &name, const QString &password);
    void update(const QString &shareId, const QString &name, const QString &wireValue, const QVariant &value);

    QVariant _value;
};

} // namespace TDC
