#pragma once

#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkReply;

namespace TDC {

class Account;

// Login through the browser: asks the server for a one-time login address and a poll token,
// opens the address (or copies it), and polls until the user has logged in there. The server
// then hands out the login name, an app password and the server address to use.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result { NotSupported, LoggedIn, Error };
    Q_ENUM(Result)
    enum PollStatus { WaitingForAuthorization = 1, PollingForAuthorization, StartingAuthorization, LinkCopiedToClipboard };
    Q_ENUM(PollStatus)
    enum LoginLinkAction { OpenInBrowser = 1, CopyToClipboard };

    Flow2Auth(Account *account, QObject *parent);

    void openBrowser();
    void copyLinkToClipboard();
    void fetchNewToken(LoginLinkAction action);

    // The parsed answer, or an empty object after reporting an error through result.
    QJsonObject handleResponse(QNetworkReply *reply);

public slots:
    void slotPollNow();
    void slotPollTimerTimeout();

signals:
    void result(TDC::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
                const QString &appPassword = QString());
    void statusChanged(TDC::Flow2Auth::PollStatus status, int secondsLeft);

private:
    void handleTokenAnswer(QNetworkReply *reply, LoginLinkAction action);
    void handlePollAnswer(QNetworkReply *reply);
    // Sends a request of the flow with its time-out and trace privacy; handler gets the reply.
    void post(const QUrl &url, QNetworkRequest request, QIODevice *body, std::function<void(QNetworkReply *)> handler);
    void reportError(const QString &errorText);

    Account *_account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace TDC
