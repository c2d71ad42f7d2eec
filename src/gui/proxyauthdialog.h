#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace TDC {

// Asks for the user name and password a proxy server wants, showing which proxy it is.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;
    // Empties both fields and puts the focus on the user name.
    void reset();

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
};

} // namespace TDC
