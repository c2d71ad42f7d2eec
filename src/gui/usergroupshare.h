/*
 * Adds a note and an expiry date to the base share, both exposed as properties whose setters work
 * asynchronously: the notify signals, not the return of the setter, mark the moment a new value
 * can be read.
 */
#pragma once

#include "share.h"

#include <QDate>

namespace TDC {

// A share with a recipient: a user, a group, an e-mail address, a remote user or a conversation.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
        const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, ShareType shareType,
        bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate,
        const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public slots:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

signals:
    void noteSet();
    // Emitted when the server rejects a note; the stored note is then unchanged.
    void noteSetError();
    void expireDateSet();

private slots:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    // Invalid when no expiry date is set; two invalid dates compare equal in setExpireDate().
    QDate _expireDate;
};

} // namespace TDC
