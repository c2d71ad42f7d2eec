#pragma once

#include "tandrelsynclib.h"

#include "result.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace TDC {

enum class ClearAtKind {
    Period = 0,
    EndOf = 1,
    Timestamp = 2,
};

// When a status message clears: after a period, at the end of a day or week, or at a
// point in time (what the server reports back).
struct TANDREL_SYNC_EXPORT ClearAt
{
    ClearAtKind kind = ClearAtKind::Period;
    uint64_t timestamp = 0; // seconds since the epoch
    int period = 0; // seconds from the moment the status is set
    QString endOf; // "day" or "week"
};

// What the server shows about a user besides the files: online state, a message with
// an emoji, and when the message clears.
class TANDREL_SYNC_EXPORT UserStatus
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online,
        DoNotDisturb,
        Away,
        Busy,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus() = default;
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
               bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }
    QString message() const { return _message; }
    void setMessage(const QString &message) { _message = message; }
    QString icon() const { return _icon; }
    void setIcon(const QString &icon) { _icon = icon; }
    OnlineStatus state() const { return _state; }
    void setState(OnlineStatus state) { _state = state; }
    bool messagePredefined() const { return _messagePredefined; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    Optional<ClearAt> clearAt() const { return _clearAt; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    // The theme's image of the online state.
    QUrl stateIcon() const;

    // The API's words: read lower-cased, an unknown word is Online.
    static OnlineStatus onlineStatusFromWord(const QString &word);
    static QString onlineStatusWord(OnlineStatus status);

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::UserStatus)
