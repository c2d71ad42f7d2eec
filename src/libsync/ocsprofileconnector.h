#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <vector>

class QJsonDocument;

namespace TDC {

// One action the server offers on a user's profile.
struct TANDREL_SYNC_EXPORT HovercardAction
{
    HovercardAction() = default;
    HovercardAction(const QString &title, const QUrl &iconUrl, const QUrl &link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon; // null until it is found in the pixmap cache or loaded
    QUrl _link;
};

// A user's hovercard: the profile actions in the order of the server's reply.
struct TANDREL_SYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> _actions;
};

// Fetches a user's hovercard from the server, then the icons of its actions one by one.
// Icons come only as SVG, through IconJob, which keeps the account's credentials and
// cookies away from other hosts.
class TANDREL_SYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT

public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const { return _currentHovercard; }

signals:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace TDC
