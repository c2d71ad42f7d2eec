#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

#include <functional>

class QMenu;

namespace TDC {

class AccountState;

// Tells whether an account's connection is encrypted. Its menu lists the server version,
// HTTP/2, the TLS cipher and the certificate chain, one details page per certificate.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    // Hides the button for a missing or unconnected state; otherwise remembers the state and
    // shows its lock.
    void updateAccountState(AccountState *accountState);

    // Where the trusted CA certificates of the system come from; an empty source restores the
    // TLS layer's own list.
    using CaCertificateSource = std::function<QList<QSslCertificate>()>;
    static void setSystemCaCertificateSource(CaCertificateSource source);

public slots:
    void slotUpdateMenu();

private:
    QMenu *certificateDetailsMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
                                  int pos, const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace TDC
