#pragma once

#include <QUrl>
#include <QWidget>

namespace TDC {

// The embedded login page of the older web login. The page itself comes with the account
// wizard; until then loading a URL only says so in the log and no login is ever caught.
class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);

signals:
    void urlCatched(const QString &user, const QString &password, const QString &host);
};

} // namespace TDC
