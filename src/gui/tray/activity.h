#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace TDC {

// One action offered on an activity row. The image sources and the action index (the
// action's position in the row's links) are set only on the copies the list model hands to
// the action buttons.
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER _imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER _imageSourceHovered)
    Q_PROPERTY(QString label MEMBER _label)
    Q_PROPERTY(QString link MEMBER _link)
    // Text for QML, which would see a byte array as an ArrayBuffer.
    Q_PROPERTY(QString verb READ verbText)
    Q_PROPERTY(bool primary MEMBER _primary)
    Q_PROPERTY(int actionIndex MEMBER _actionIndex)
public:
    // One element of a server "actions" array; the label comes percent-decoded.
    static ActivityLink fromJson(const QJsonObject &json);

    QString verbText() const { return QString::fromUtf8(_verb); }

    QString _imageSource;
    QString _imageSourceHovered;
    QString _label;
    QString _link;
    QByteArray _verb;
    bool _primary = false;
    int _actionIndex = -1;
};

// One preview image of a row.
struct PreviewData
{
    QString _source;
    QString _link;
    QString _mimeType;
    int _fileId = 0;
    QString _view;
    bool _isMimeTypeIcon = false; // a generic file-type icon, not a thumbnail
    QString _filename;
};

// The chat data of a notification.
struct TolviNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER _conversationToken)
    Q_PROPERTY(QString messageId MEMBER _messageId)
    Q_PROPERTY(QString messageSent MEMBER _messageSent)
    Q_PROPERTY(QString userAvatar MEMBER _userAvatar)
public:
    bool operator==(const TolviNotificationData &) const = default;

    QString _conversationToken;
    QString _messageId;
    QString _messageSent; // the reply the user sent from the tray
    QString _userAvatar;
};

// One row of an account's activity stream: a server activity or notification, a sync
// result, a per-item sync event or error, or one of the list's two placeholder rows.
class Activity
{
    Q_GADGET
    Q_PROPERTY(TDC::Activity::Type type MEMBER _type)
    Q_PROPERTY(TDC::TolviNotificationData tolviNotificationData MEMBER _tolviNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER _subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    // One parameter of a rich subject's placeholders.
    struct RichSubjectParameter
    {
        QString type;
        QString id;
        QString name;
        QString path;
        QUrl link;
    };

    // An activity or notification object of the server's answer; never rejects anything:
    // missing or mistyped keys read as empty values.
    static Activity fromJson(const QJsonObject &json, const AccountPtr &account);

    // Same type, id and account name; nothing else is compared.
    bool operator==(const Activity &other) const;
    // Newest first.
    bool operator<(const Activity &other) const;

    Type _type = ActivityType;
    qint64 _id = 0;
    QString _eventType;
    int _objectId = 0;
    TolviNotificationData _tolviNotificationData;
    QString _objectType;
    QString _objectName;
    QString _subject;
    QString _subjectRich;
    QVariantMap _subjectRichParameters;
    QString _subjectDisplay;
    QString _message;
    QString _folder;
    QString _file;
    QString _renameTarget;
    QUrl _link;
    QDateTime _dateTime;
    qint64 _expiryMsecs = -1;
    QString _accountName;
    QString _icon;
    bool _isCurrentUserFileActivity = false;
    QList<PreviewData> _previews;
    SyncFileItem::Status _syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status _syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> _links;
    bool _shouldNotify = true;
    // Made from the server's answer, so its actions and file come from outside the client.
    bool _fromServer = false;
};

using ActivityList = QList<Activity>;

// The server-relative path of the server's file-type icon for a MIME type.
QString iconPathForMimeType(const QString &mimeType);
// A link text of the server made absolute against the account URL; empty when it is no URL.
QUrl absoluteActivityUrl(const QUrl &accountUrl, const QString &link);

} // namespace TDC

Q_DECLARE_METATYPE(TDC::Activity)
Q_DECLARE_METATYPE(TDC::ActivityList)
Q_DECLARE_METATYPE(TDC::ActivityLink)
Q_DECLARE_METATYPE(TDC::PreviewData)
Q_DECLARE_METATYPE(TDC::Activity::RichSubjectParameter)
Q_DECLARE_METATYPE(TDC::TolviNotificationData)
