#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QPointer>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;

namespace TDC {

class AccountState;

// Asks the server, once it refused the account's credentials, whether it ordered this device
// to be wiped; carries the wipe out (the account's sync folders, then the account) and tells the
// server afterwards. Both requests go through a network manager of this object's own, outside
// the account's manager and its request trace, as their bodies carry the app password.
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

    // The account state is gone: the object deletes itself, once a running success notice
    // has been answered.
    void releaseWhenDone();

signals:
    void authorized(TDC::AccountState *accountState);

public slots:
    void startCheckJobWithAppPassword(const QString &appPassword);

private slots:
    void slotCheckJob();
    void slotWipeDone(TDC::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    QNetworkReply *post(const QString &path);
    // The state that holds this object's own account, found by identity.
    AccountState *ownAccountState() const;
    // Logs why the reply is not a usable answer; false when it is one.
    bool logFailure(QNetworkReply *reply, const QString &serverErrorForm, const QString &endpoint, QJsonObject *json) const;

    AccountPtr _account;
    QString _appPassword;
    bool _folderManagerPresent = false;
    bool _released = false;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

} // namespace TDC
