#pragma once

#include "account.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace TDC {

// Decides about certificate errors of an account's requests: refuses hosts under a live strict
// transport security policy, lets certificates the user approved pass, and asks about the rest.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
                      AccountPtr account) override;

    // Whether a live policy of manager covers host: its own host, or with sub-domains included
    // any host below it.
    static bool isHstsHost(const QNetworkAccessManager *manager, const QString &host);
};

// The "Untrusted Certificate" window: the errors of every certificate not approved yet, the
// certificates' details, and a box to trust them anyway.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);

    // True when every error names an approved certificate; otherwise prepares the page.
    bool reviewErrors(const QList<QSslError> &errors);
    bool trustConnection();
    QList<QSslCertificate> pendingCertificates() const { return _unknownCerts; }
    static QString certificateHtml(const QSslCertificate &cert);
    QString pageHtml() const;

private:
    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    AccountPtr _account;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
    QString _pageHtml;
};

} // namespace TDC
