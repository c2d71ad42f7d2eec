#pragma once

#include "share.h"

#include <QDate>
#include <QUrl>

namespace TDC {

// A public link to the shared item.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note,
        const QString &label, bool hideDownload);

    QUrl getLink() const { return _link; }
    QUrl getDirectDownloadLink() const;
    bool getPublicUpload() const { return getPermissions().testFlag(PermissionCreate); }
    bool getShowFileListing() const { return getPermissions().testFlag(PermissionRead); }
    QString getName() const { return _name; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }
    bool getHideDownload() const { return _hideDownload; }
    QDate getExpireDate() const { return _expireDate; }
    QString getToken() const { return _token; }

public slots:
    void setName(const QString &name);
    void setNote(const QString &note);
    void setLabel(const QString &label);
    void setHideDownload(bool hide);
    void setExpireDate(const QDate &date);

signals:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private slots:
    void slotNameSet(const QJsonDocument &reply, const QVariant &value);
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    using ResultSlot = void (LinkShare::*)(const QJsonDocument &, const QVariant &);
    OcsShareJob *newUpdateJob(ResultSlot slot);

    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload;
};

// The expiry date of an answer to an expiry change: "ocs"."data"."expiration" when the
// server sent one, else the date that was asked for.
QDate answeredExpireDate(const QJsonDocument &reply, const QVariant &asked);
// The date of a server time stamp "yyyy-MM-dd hh:mm:ss"; invalid for any other form.
QDate shareDateFromText(const QString &text);

} // namespace TDC
