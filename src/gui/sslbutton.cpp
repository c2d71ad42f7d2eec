/*
 * Shows by icon and tooltip whether the account's connection uses https, and offers a menu with
 * the details. updateAccountState picks the icon and remembers the state; slotUpdateMenu builds
 * the menu anew whenever it is about to show, from what the account reports at that moment. For
 * https it cuts or extends the peer's certificate chain with the help of the system CA list and
 * adds one submenu per certificate, issuing end first. That list comes from a replaceable source
 * which all buttons share.
 */
#include "sslbutton.h"

#include "account.h"
#include "accountstate.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace TDC {

Q_LOGGING_CATEGORY(lcSsl, "cirrane.gui.ssl", QtInfoMsg)

namespace {
    SslButton::CaCertificateSource &caCertificateSource()
    {
        // One source for the whole process, created empty on first use. Returning a reference lets
        // the setter replace it in place.
        static SslButton::CaCertificateSource source;
        return source;
    }

    QList<QSslCertificate> systemCaCertificates()
    {
        const auto &source = caCertificateSource();
        return source ? source() : QSslConfiguration::systemCaCertificates();
    }

    // The value is inserted as markup, so callers escape it first; the SHA-256 and alternative
    // name rows rely on this to pass their own line breaks. An empty value gives no row at all, so
    // a certificate without a country shows no country line.
    QString certificateDetailsRow(const QString &label, const QString &value)
    {
        if (value.isEmpty()) {
            return {};
        }
        return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + label
            + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
    }

    // Qt returns a list for a name field, since a certificate may carry the same field several
    // times: the units "A" and "B" become "A;B".
    QString joined(const QStringList &values)
    {
        return values.join(QLatin1Char(';'));
    }

    // Pairs of lower-case hex digits separated by spaces.
    QString fingerprint(const QByteArray &hex)
    {
        return Utility::formatFingerprint(hex, false);
    }

    // Judges by common name and organizational unit alone; the answer only selects the suffix in
    // the menu title.
    bool isSelfSigned(const QSslCertificate &cert)
    {
        return cert.issuerInfo(QSslCertificate::CommonName) == cert.subjectInfo(QSslCertificate::CommonName)
            && cert.issuerInfo(QSslCertificate::OrganizationalUnitName)
            == cert.subjectInfo(QSslCertificate::OrganizationalUnitName);
    }

    bool isHttps(const AccountPtr &account)
    {
        return account->url().scheme() == QLatin1String("https");
    }

    void addInformation(QMenu *menu, const QString &text)
    {
        menu->addAction(text)->setEnabled(false);
    }

    // The peer chain up to the first certificate the system trusts, then the system CA
    // certificate that issued the last of them, when there is one.
    QList<QSslCertificate> displayedChain(const QList<QSslCertificate> &peerChain, const QList<QSslCertificate> &systemCas)
    {
        // peerChain must not be empty, since constLast below needs an element; slotUpdateMenu
        // returns earlier in that case. The order of peerChain is kept, and what follows the first
        // certificate found in systemCas is dropped: with A, B, C and B in the list, C is left
        // out.
        QList<QSslCertificate> chain;
        for (const auto &cert : peerChain) {
            chain.append(cert);
            if (systemCas.contains(cert)) {
                break;
            }
        }
        // This reference points into chain, and appending can move the elements, so the loop has
        // to end right after the append.
        const auto &last = chain.constLast();
        for (const auto &ca : systemCas) {
            if (ca.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
                && ca.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
                chain.append(ca);
                break;
            }
        }
        return chain;
    }
} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

void SslButton::setSystemCaCertificateSource(CaCertificateSource source)
{
    caCertificateSource() = std::move(source);
}

void SslButton::updateAccountState(AccountState *accountState)
{
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // Held as a QPointer, so it turns null when the state is destroyed, and slotUpdateMenu then
    // leaves the menu empty.
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    if (isHttps(account)) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->sessionCipher();
        setToolTip(tr("This connection is encrypted using %1 bit %2.").arg(cipher.usedBits()).arg(cipher.name())
                   + QLatin1Char('\n'));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.") + QLatin1Char('\n'));
    }
}

void SslButton::slotUpdateMenu()
{
    // Without this, each opening would add the same lines again below the old ones.
    _menu->clear();
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    addInformation(_menu, tr("Server version: %1").arg(account->serverVersion()));
    if (account->isHttp2Supported()) {
        addInformation(_menu, QStringLiteral("HTTP/2"));
    }
    if (!isHttps(account)) {
        addInformation(_menu, tr("The connection is not secure"));
        return;
    }

    const QSslCipher cipher = account->sessionCipher();
    addInformation(_menu, QStringList{ cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                                       cipher.encryptionMethod() }
                              .join(QStringLiteral(", ")));
    if (account->sessionTicket().isEmpty()) {
        addInformation(_menu, tr("No support for SSL session tickets/identifiers"));
    }

    const QList<QSslCertificate> peerChain = account->peerCertificateChain();
    if (peerChain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    addInformation(_menu, tr("Certificate information:"));

    // Fetched once per opening and handed on, so the chain and the titles are judged against the
    // same list.
    const QList<QSslCertificate> systemCas = systemCaCertificates();
    const QList<QSslCertificate> chain = displayedChain(peerChain, systemCas);
    int position = 0;
    // Walks the chain backwards, so the issuing end gets position 0 and the server's own
    // certificate comes last with the deepest indent.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++position) {
        _menu->addMenu(certificateDetailsMenu(_menu, *it, account->approvedCerts(), position, systemCas));
    }
}

QMenu *SslButton::certificateDetailsMenu(QMenu *parent, const QSslCertificate &cert,
                                         const QList<QSslCertificate> &userApproved, int pos,
                                         const QList<QSslCertificate> &systemCaCertificates)
{
    const QString commonName = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString organizationalUnit = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString organization = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    if (issuer.isEmpty()) {
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const QString sha1 = fingerprint(cert.digest(QCryptographicHash::Sha1).toHex());
    const QByteArray sha256 = cert.digest(QCryptographicHash::Sha256).toHex();
    // A SHA-256 digest has 32 bytes, so 64 hex digits. Each half holds 32 digits, which is 16
    // whole bytes, and no digit pair is torn apart by the line break.
    const qsizetype half = sha256.size() / 2;
    const QString sha256Lines = Utility::escape(fingerprint(sha256.left(half))) + QStringLiteral("<br/>")
        + Utility::escape(fingerprint(sha256.mid(half)));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    QStringList alternativeNames;
    const auto names = cert.subjectAlternativeNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        alternativeNames.append(it.value());
    }
    // Escaped before the spaces turn into line breaks further down; the other way round, the
    // inserted tags would be escaped too and show as text.
    const QString sans = Utility::escape(alternativeNames.join(QLatin1Char(' ')));

    QString details = QStringLiteral("<html><body>") + tr("<h3>Certificate Details</h3>") + QStringLiteral("<table>")
        + certificateDetailsRow(tr("Common Name (CN):"), Utility::escape(commonName))
        + certificateDetailsRow(tr("Subject Alternative Names:"), QString(sans).replace(QLatin1Char(' '), QStringLiteral("<br/>")))
        + certificateDetailsRow(tr("Organization (O):"), Utility::escape(organization))
        + certificateDetailsRow(tr("Organizational Unit (OU):"), Utility::escape(organizationalUnit))
        + certificateDetailsRow(tr("State/Province:"), Utility::escape(state))
        + certificateDetailsRow(tr("Country:"), Utility::escape(country))
        + certificateDetailsRow(tr("Serial:"), Utility::escape(serial)) + QStringLiteral("</table>")
        + tr("<h3>Issuer</h3>") + QStringLiteral("<table>") + certificateDetailsRow(tr("Issuer:"), Utility::escape(issuer))
        + certificateDetailsRow(tr("Issued on:"), Utility::escape(effectiveDate))
        + certificateDetailsRow(tr("Expires on:"), Utility::escape(expiryDate)) + QStringLiteral("</table>")
        + tr("<h3>Fingerprints</h3>") + QStringLiteral("<table>") + certificateDetailsRow(tr("SHA-256:"), sha256Lines)
        + certificateDetailsRow(tr("SHA-1:"), Utility::escape(sha1)) + QStringLiteral("</table>");
    if (userApproved.contains(cert)) {
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    }
    details += QStringLiteral("</body></html>");

    const QString name = commonName.isEmpty() ? organizationalUnit : commonName;
    // Two spaces per position make the chain look like a tree: in a chain of three, the titles
    // start with 0, 2 and 4 spaces.
    QString title(pos * 2, QLatin1Char(' '));
    // The system list is asked first: root certificates usually name themselves as issuer, and one
    // the system trusts is to appear without the self-signed suffix.
    if (systemCaCertificates.contains(cert)) {
        title += name;
    } else if (isSelfSigned(cert)) {
        title += tr("%1 (self-signed)").arg(name);
    } else {
        title += tr("%1").arg(name);
    }

    // The QWidgetAction lets a rich text label appear as a menu entry; the returned submenu holds
    // just this one.
    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(label);
    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(title);
    menu->addAction(action);
    return menu;
}

} // namespace TDC
