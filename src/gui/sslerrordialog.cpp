/*
 * Decides whether a connection that raised TLS errors may go on, and asks the user where the
 * account's approved certificates do not settle it. handleErrors refuses outright under a valid
 * HSTS policy, then has reviewErrors drop the errors of approved certificates; if none remain, it
 * accepts without showing anything. Otherwise reviewErrors has already filled the page, so it must
 * run before exec, and the connection passes only if the user ticks the box and confirms with Ok.
 */
#include "sslerrordialog.h"

#include "theme.h"
#include "utility.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace TDC {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "cirrane.gui.sslerrordialog", QtInfoMsg)

namespace {
    // The selectors match the div ids written by certificateHtml and reviewErrors, so an id has to
    // be renamed in both places.
    const QString styleSheetC = QStringLiteral(
        "#cert {margin-left: 5px;} #ca_error { color:#a00011; margin-left:5px; margin-right:5px; }#ca_error p { "
        "margin-top: 2px; margin-bottom:2px; }#ccert { margin-left: 5px; }#issuer { margin-left: 5px; }tt { "
        "font-size: small; }");

    QString escapedNames(const QStringList &values)
    {
        // The names come from the certificate, and unescaped, a "<" in one of them would be read
        // as markup.
        return Utility::escape(values.join(QLatin1Char(';')));
    }

    QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
    {
        return Utility::formatFingerprint(cert.digest(algorithm).toHex());
    }

    // "Organization", "Unit" and "Country" lines of one side of a certificate.
    QString nameLines(const QSslCertificate &cert, bool subject, const QString &notSpecified)
    {
        // notSpecified goes in as given, so it must already be valid markup. For the issuer it is
        // empty, and a missing field leaves its label with nothing after it.
        const auto info = [&cert, subject, &notSpecified](QSslCertificate::SubjectInfo field) {
            const QString value = escapedNames(subject ? cert.subjectInfo(field) : cert.issuerInfo(field));
            return value.isEmpty() ? notSpecified : value;
        };
        return QStringLiteral("<p>")
            + QStringList { SslErrorDialog::tr("Organization: %1").arg(info(QSslCertificate::Organization)),
                            SslErrorDialog::tr("Unit: %1").arg(info(QSslCertificate::OrganizationalUnitName)),
                            SslErrorDialog::tr("Country: %1").arg(info(QSslCertificate::CountryName)) }
                  .join(QStringLiteral("<br/>"))
            + QStringLiteral("</p>");
    }
} // namespace

bool SslDialogErrorHandler::isHstsHost(const QNetworkAccessManager *manager, const QString &host)
{
    if (!manager || !manager->isStrictTransportSecurityEnabled()) {
        return false;
    }
    const auto policies = manager->strictTransportSecurityHosts();
    for (const QHstsPolicy &policy : policies) {
        const QString policyHost = policy.host(QUrl::FullyDecoded);
        // The dot before the policy host keeps the match on label boundaries: a policy for b.test
        // that includes subdomains covers a.b.test but not ab.test.
        const bool covers = policyHost.compare(host, Qt::CaseInsensitive) == 0
            || (policy.includesSubDomains() && host.endsWith(QLatin1Char('.') + policyHost, Qt::CaseInsensitive));
        // An expired policy does not end the search, as another one may still cover the host.
        if (covers && !policy.isExpired()) {
            return true;
        }
    }
    return false;
}

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
                                         AccountPtr account)
{
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }
    // Asked before reviewErrors, so for such a host even certificates approved earlier do not let
    // the connection through.
    if (isHstsHost(account->networkAccessManager(), account->url().host(QUrl::FullyDecoded))) {
        qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
        return false;
    }
    SslErrorDialog dialog(account);
    if (dialog.reviewErrors(errors)) {
        *certs = dialog.pendingCertificates();
        return true;
    }
    if (dialog.exec() != QDialog::Accepted || !dialog.trustConnection()) {
        return false;
    }
    *certs = dialog.pendingCertificates();
    return true;
}

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _tbErrors(new QTextBrowser(this))
    , _cbTrustConnect(new QCheckBox(tr("Trust this certificate anyway"), this))
    , _dialogButtonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("TDC__SslErrorDialog"));
    }
    resize(640, 560);
    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    QFont font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    layout->addWidget(_tbErrors, 0, 0);
    layout->addWidget(_cbTrustConnect, 1, 0);
    layout->addWidget(_dialogButtonBox, 2, 0);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Untrusted Certificate"));
    QPushButton *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    // With forbidBadSSL the box cannot be ticked, so Ok stays disabled and the user can only turn
    // the connection down.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // The signal passes the new tick state, so clearing the box disables Ok again.
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(_dialogButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns a fragment of nested div elements, not a whole page; reviewErrors puts html and body
// around it.
QString SslErrorDialog::certificateHtml(const QSslCertificate &cert)
{
    static const QDateTime sha1Deadline(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);
    QString msg = QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>") + tr("with Certificate %1").arg(escapedNames(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ccert\">");
    msg += nameLines(cert, true, tr("&lt;not specified&gt;"));
    msg += QStringLiteral("<p>");
    // The comparison is strict: a certificate that takes effect exactly at the deadline gets no
    // SHA-1 line, just those for SHA-256 and SHA-512.
    if (cert.effectiveDate() < sha1Deadline) {
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1)) + QStringLiteral("<br/>");
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256)) + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512)) + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString()) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString()) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(escapedNames(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">") + nameLines(cert, false, QString()) + QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

bool SslErrorDialog::reviewErrors(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    QStringList errorStrings;
    QStringList additionalErrorStrings;
    const QList<QSslCertificate> approved = _account->approvedCerts();
    for (const QSslError &error : errors) {
        // Collects each unknown certificate once. If A has two errors, the first puts it into
        // _unknownCerts and the second is skipped here, but the page still shows both, because the
        // loop that builds it goes through errors again.
        if (approved.contains(error.certificate()) || _unknownCerts.contains(error.certificate())) {
            continue;
        }
        errorStrings << error.errorString();
        // There is no certificate to draw a block for, so the text goes to the section for
        // additional errors. It also counts in errorStrings, so such an error alone is enough to
        // need the user's answer.
        if (error.certificate().isNull()) {
            additionalErrorStrings << error.errorString();
        } else {
            _unknownCerts << error.certificate();
        }
    }
    // With nothing left to ask, no page is built, and trustConnection then answers true without
    // looking at the box.
    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head><link rel='stylesheet' type='text/css' href='format.css'></head><body>");
    msg += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(_account->url().host(QUrl::FullyDecoded)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        for (const QSslError &error : errors) {
            if (error.certificate() == cert) {
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
            }
        }
        msg += QStringLiteral("</div>") + certificateHtml(cert);
        // The line follows each certificate, the last included: two certificates give two lines, a
        // single one gives none.
        if (_unknownCerts.size() > 1) {
            msg += QStringLiteral("<hr/>");
        }
    }
    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &text : std::as_const(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\"><p>") + text + QStringLiteral("</p></div>");
        }
    }
    msg += QStringLiteral("</div></body></html>");
    _pageHtml = msg;

    auto *doc = new QTextDocument(_tbErrors);
    // The style sheet has to be registered before setHtml, which looks up format.css while parsing
    // the link element; added later, it would not style this page.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheetC);
    doc->setHtml(msg);
    _tbErrors->setDocument(doc);
    _tbErrors->show();
    return false;
}

QString SslErrorDialog::pageHtml() const
{
    return _pageHtml;
}

bool SslErrorDialog::trustConnection()
{
    if (_allTrusted) {
        return true;
    }
    // Reads the box as it stands now and knows nothing of Ok or Cancel, which is why handleErrors
    // also tests the result of exec.
    const bool trusted = _cbTrustConnect->isChecked();
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << trusted;
    return trusted;
}

} // namespace TDC
