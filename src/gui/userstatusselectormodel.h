/*
 * Gives QML the status editor as properties, slots and signals. Message, emoji and online state
 * are read straight from the draft and share the notifier userStatusChanged, so one change makes
 * QML read all three again; the clearing text has its own. A page first sets userIndex, which
 * loads the account, then edits, then calls setUserStatus() or clearUserStatus() and waits for
 * finished() or a new errorMessage. The icons and the stage list are CONSTANT: a binding is not
 * told of a later change to them.
 */
#pragma once

#include "datetimeprovider.h"
#include "userstatus.h"
#include "userstatusconnector.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace TDC {

// The status that the user-status page edits for one account (its row in the tray's account
// list): online state, emoji, message, a predefined status and when the message clears. All
// requests go through the account's user-status connector; nothing is stored.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(TDC::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<TDC::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // HalfHour, OneHour and FourHour are spans of seconds, while Today and Week run to the end of
    // a calendar unit. Each enumerator needs a case in both switches over the stages and a place
    // in _clearStages to be offered.
    enum class ClearStageType {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // With a clock of the caller's, which the model owns from then on.
    UserStatusSelectorModel(std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const { return _userIndex; }
    QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    // Unlike the setters for message and emoji, it sends the status at once, and it does nothing
    // when the state is already the current one or no connector is set.
    void setOnlineStatus(TDC::UserStatus::OnlineStatus status);
    QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const;
    QString errorMessage() const { return _errorMessage; }
    bool busyStatusSupported() const;
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl busyIcon() const;
    QUrl invisibleIcon() const;

    // When status's message clears, in words.
    Q_INVOKABLE QString clearAtReadable(const TDC::UserStatus &status) const;

    // A span of seconds in words: minutes, hours or days rounded up, or less than a minute.
    static QString durationText(int seconds);

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    // Relays the connector's userStatusSet and messageCleared; an error does not raise it.
    void finished();

public slots:
    void setUserIndex(int userIndex);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(TDC::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const TDC::UserStatus &predefinedStatus);

private:
    void init();
    void onUserStatusFetched(const TDC::UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<TDC::UserStatus> &statuses);
    void onError(TDC::UserStatusConnector::Error error);
    QString clearAtText(const Optional<ClearAt> &clearAt) const;

    // Stays -1 until the first accepted index; setUserIndex() takes no negative one.
    int _userIndex = -1;
    // Null before the first account is loaded, so each method that uses it tests it first.
    QSharedPointer<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    // The draft: overwritten by a fetched status, changed by the setters and handed to the
    // connector as a whole.
    UserStatus _userStatus;
    // Read only to word a clearing time given as a timestamp.
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    // The order here is the order of the rows in clearStageTypes().
    QList<ClearStageType> _clearStages{ClearStageType::DontClear, ClearStageType::HalfHour, ClearStageType::OneHour,
                                       ClearStageType::FourHour,  ClearStageType::Today,    ClearStageType::Week};
};

} // namespace TDC
