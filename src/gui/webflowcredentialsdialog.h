#pragma once

#include "creds/flow2auth.h"

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace TDC {

class Account;
class Flow2AuthWidget;
class LoginWebView;

// The window web-flow credentials open when the server refused the app password: the browser
// login (or the older embedded login page) hands a new login name and app password back.
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    void setInfo(const QString &msg);
    void setUrl(const QUrl &url);

    Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }

public slots:
    void slotFlow2AuthResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                             const QString &appPassword);
    void slotShowSettingsDialog();

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    bool _useFlow2;
    Flow2AuthWidget *_flow2AuthWidget = nullptr;
    LoginWebView *_webView = nullptr;
    QLabel *_errorLabel;
    QLabel *_infoLabel;
    QVBoxLayout *_layout;
    QVBoxLayout *_containerLayout;
};

} // namespace TDC
