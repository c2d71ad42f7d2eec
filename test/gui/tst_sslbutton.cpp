/*
 * Gives an SslButton accounts with prepared connections and compares its icon, tooltip and menu
 * with expected values. The usual path is tlsAccount, which records a loopback TLS session on a
 * new account, then connectedState, which wraps the account in a state, then updateAccountState on
 * the button. openMenu triggers the building of the menu and reads its entries; details reads a
 * certificate page from what that left behind, so it has to come after openMenu. The two test
 * servers and the set of certificates are shared by the test methods, while the list of system CAs
 * is reset before each one.
 */
#include "account.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "certificatechain.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "sslbutton.h"
#include "testserveraccount.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QWidgetAction>

using namespace TDC;

namespace {
// A connected state whose connection checks never run, so that the test sets what the account
// knows of its connection.
class QuietState : public AccountState
{
public:
    using AccountState::AccountState;
    void checkConnectivity() override { }
};

// The caller must keep the returned pointer, because the button is handed only the raw one.
// testPlainHttpMenu drops it on purpose to let the state disappear.
QExplicitlySharedDataPointer<QuietState> connectedState(const AccountPtr &account)
{
    QExplicitlySharedDataPointer<QuietState> state(new QuietState(account));
    state->setState(AccountState::Connected);
    return state;
}

// The parts of a menu action that the tests compare. The defaulted operator compares the three
// fields, which lets QCOMPARE take whole lists and so check count and order as well.
struct Entry
{
    QString text;
    bool enabled;
    bool subMenu;
    bool operator==(const Entry &) const = default;
};

// The menu as it is about to be shown.
QList<Entry> openMenu(SslButton &button)
{
    // The menu is not really shown, so the signal is emitted by hand. Slots in the same thread run
    // before emit returns, so the actions read next are the current ones.
    emit button.menu()->aboutToShow();
    QList<Entry> entries;
    for (const auto *action : button.menu()->actions()) {
        entries.append({ action->text(), action->isEnabled(), action->menu() != nullptr });
    }
    return entries;
}

// Returns the text of one certificate page, where subMenu counts from 0 among the sub menus only.
// It expects these to be the last entries: with 7 actions, 3 of them sub menus, subMenu 2 gives
// index 7 - 3 + 2 = 6, the last one. The number must be below the count of sub menus, or the index
// runs past the end.
QString details(SslButton &button, int subMenu)
{
    const auto actions = button.menu()->actions();
    const auto subMenus = std::count_if(actions.cbegin(), actions.cend(), [](auto *a) { return a->menu(); });
    auto *menu = actions.at(actions.size() - subMenus + subMenu)->menu();
    // value(0) yields null for an empty menu and qobject_cast passes null on, so a missing or
    // different widget ends in the empty string below instead of a crash.
    auto *action = qobject_cast<QWidgetAction *>(menu->actions().value(0));
    auto *label = action ? qobject_cast<QLabel *>(action->defaultWidget()) : nullptr;
    if (!label) {
        return {};
    }
    // Style and format are checked here, so a page with the wrong label setup gives a text that no
    // expectation matches, and every test that reads a page covers them.
    if (label->styleSheet() != QLatin1String("QLabel { padding: 8px; }") || label->textFormat() != Qt::RichText) {
        return QStringLiteral("<label not as built>");
    }
    return label->text();
}

// Builds one table row as the page should contain it. The value goes in unescaped, so callers pass
// it already escaped. The arg call with two strings replaces both places in one pass, so a "%2"
// inside the label would stay as it is.
QString row(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>%1</b></td><td style=\"vertical-align: bottom;\">%2</td></tr>")
        .arg(label, value);
}

// An entry that only informs: disabled and without a sub menu.
Entry info(const QString &text)
{
    return { text, false, false };
}

Entry subMenu(const QString &title)
{
    return { title, true, true };
}

// QIcon has no comparison, so two icons are compared by what they paint at 16 by 16. Two icons
// that fail to load both give null images, which count as equal.
QImage pixels(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage();
}
} // namespace

// The connection security button: its lock and tooltip for an account state, and the menu of
// server version, cipher and certificate chain, against real TLS sessions on loopback.
class TestSslButton : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    Test::CertificateChain _certificates;
    // Stands in for the CAs of the machine, so that the chains shown do not depend on where the
    // test runs.
    QList<QSslCertificate> _systemCas;
    Test::AccountServerFixture _plain;
    Test::AccountServerFixture _tls;

    // An account of the TLS server whose last status check saw chain.
    AccountPtr tlsAccount(const QList<QSslCertificate> &chain, const QSslKey &key)
    {
        // The account has the address of the TLS server, but its session comes from a separate
        // loopback handshake. That way a test can pick any chain, given with the server's own
        // certificate first, without restarting the server.
        auto account = Test::accountOnTestServer(_tls.server);
        QString error;
        const auto session = Test::loopbackTlsSession(chain, key, &error);
        if (session.isNull()) {
            // QVERIFY2 returns without a value and so does not fit a function that returns an
            // account; qFatal ends the run with the reason instead.
            qFatal("%s", qPrintable(error));
        }
        account->recordTlsSession(session);
        return account;
    }

    // The entries that precede the certificates, without the HTTP/2 one. The cipher text is taken
    // from the account, so the expectation holds whichever cipher the handshake settled on. An
    // account without a session has four empty strings here, which join to ", , , ".
    QList<Entry> sessionEntries(const AccountPtr &account)
    {
        const auto cipher = account->sessionCipher();
        QList<Entry> entries{ info(QStringLiteral("Server version: ")),
                              info(QStringList{ cipher.protocolString(), cipher.authenticationMethod(),
                                                cipher.keyExchangeMethod(), cipher.encryptionMethod() }
                                       .join(QStringLiteral(", "))) };
        // Whether a ticket exists depends on the session, so this entry is expected only when the
        // account has none.
        if (account->sessionTicket().isEmpty()) {
            entries.append(info(QStringLiteral("No support for SSL session tickets/identifiers")));
        }
        return entries;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_certificates.make(&error), qPrintable(error));
        QVERIFY2(_plain.start(&error), qPrintable(error));
        // The second argument is what sets this server apart from the plain one: it is started
        // with TLS.
        QVERIFY2(_tls.start(&error, true), qPrintable(error));
        // The lambda reads _systemCas whenever it is called, so a change to the member takes
        // effect without setting the source again. It captures this and must not be called once
        // the test object is gone.
        SslButton::setSystemCaCertificateSource([this] { return _systemCas; });
    }

    // QtTest runs this before each test method, so each starts with the fixture root as the one CA
    // the system knows.
    void init() { _systemCas = { _certificates.root }; }

    void testButton()
    {
        QWidget parent;
        SslButton button(&parent);
        QCOMPARE(button.popupMode(), QToolButton::InstantPopup);
        QVERIFY(button.autoRaise());
        QVERIFY(button.menu());
        // As a child of the button, the menu is deleted together with it.
        QCOMPARE(button.menu()->parent(), &button);
        QVERIFY(button.icon().isNull());
        QVERIFY(button.toolTip().isEmpty());
        QVERIFY(openMenu(button).isEmpty()); // no state yet
    }

    // A missing or unconnected state hides the button and changes nothing else.
    void testUpdateAccountState()
    {
        QWidget parent;
        SslButton button(&parent);
        const auto http = connectedState(_plain.account);
        button.updateAccountState(http.data());
        // isHidden, not isVisible: the parent is never shown, so isVisible would be false in
        // either case, while isHidden reports what was set on the button itself.
        QVERIFY(!button.isHidden());
        QCOMPARE(pixels(button.icon()), pixels(QIcon(QStringLiteral(":/client/theme/lock-broken.svg"))));
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));

        const auto https = tlsAccount({ _certificates.server, _certificates.intermediate }, _certificates.serverKey);
        const auto httpsState = connectedState(https);
        // The state was connected a moment ago and its account has a full TLS session, so only the
        // state can be the reason for the button to hide.
        httpsState->setState(AccountState::Disconnected);
        button.updateAccountState(httpsState.data());
        QVERIFY(button.isHidden());
        // Tooltip and menu still describe the plain account, which shows that the unconnected
        // state was not taken over.
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        QCOMPARE(openMenu(button).constLast().text, QStringLiteral("The connection is not secure"));

        httpsState->setState(AccountState::Connected);
        // The state is handed over again after its change, since this call is what updates the
        // icon and tooltip.
        button.updateAccountState(httpsState.data());
        QVERIFY(!button.isHidden());
        QCOMPARE(pixels(button.icon()), pixels(QIcon(QStringLiteral(":/client/theme/lock-https.svg"))));
        // Rules out that the comparison above passed because neither icon could be loaded.
        QVERIFY(!pixels(button.icon()).isNull());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is encrypted using %1 bit %2.\n")
                                       .arg(https->sessionCipher().usedBits())
                                       .arg(https->sessionCipher().name()));
        // An empty cipher name would make the tooltip check pass on a text that names no cipher.
        QVERIFY(!https->sessionCipher().name().isEmpty());

        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
    }

    void testPlainHttpMenu()
    {
        SslButton button;
        auto state = connectedState(_plain.account);
        button.updateAccountState(state.data());
        QCOMPARE(openMenu(button), (QList<Entry>{ info(QStringLiteral("Server version: ")),
                                                  info(QStringLiteral("The connection is not secure")) }));
        // This account belongs to the fixture and is shared with other test methods, so the flag
        // is put back below.
        _plain.account->setHttp2Supported(true);
        QCOMPARE(openMenu(button), (QList<Entry>{ info(QStringLiteral("Server version: ")), info(QStringLiteral("HTTP/2")),
                                                  info(QStringLiteral("The connection is not secure")) }));
        _plain.account->setHttp2Supported(false);

        // The state goes away: the menu is empty.
        state->setState(AccountState::SignedOut);
        // The test lets go of its reference while the button was given just a raw pointer, so
        // opening the menu has to cope with a state that no longer exists.
        state.reset();
        QVERIFY(openMenu(button).isEmpty());
    }

    // Server and intermediate certificate whose root the system trusts: the root first without
    // indent or self-signed mark, then two and four spaces.
    void testChainWithTrustedRoot()
    {
        SslButton button;
        const auto account = tlsAccount({ _certificates.server, _certificates.intermediate }, _certificates.serverKey);
        // The peer sent two certificates, yet three sub menus are expected: the root is added from
        // the system's CAs.
        QCOMPARE(account->peerCertificateChain().size(), 2);
        account->setHttp2Supported(true);
        const auto state = connectedState(account);
        button.updateAccountState(state.data());

        auto expected = sessionEntries(account);
        // Position 1 puts HTTP/2 between the server version and the cipher.
        expected.insert(1, info(QStringLiteral("HTTP/2")));
        expected << info(QStringLiteral("Certificate information:")) << subMenu(QStringLiteral("Fixture Root CA"))
                 << subMenu(QStringLiteral("  Fixture Intermediate CA")) << subMenu(QStringLiteral("    localhost"));
        QCOMPARE(openMenu(button), expected);
        // Rebuilt at every opening, never added to.
        QCOMPARE(openMenu(button), expected);
    }

    // A self-signed certificate the system does not know, with no CA to anchor it.
    void testSelfSigned()
    {
        SslButton button;
        const auto account = tlsAccount({ _certificates.selfSigned }, _certificates.selfSignedKey);
        const auto state = connectedState(account);
        button.updateAccountState(state.data());
        auto expected = sessionEntries(account);
        expected << info(QStringLiteral("Certificate information:")) << subMenu(QStringLiteral("Lonely Server (self-signed)"));
        QCOMPARE(openMenu(button), expected);

        const QString page = details(button, 0);
        // This check also proves that a page was found. The three checks after it look for missing
        // text and would pass on an empty string too. Fields that the certificate lacks must leave
        // out their whole row, label included.
        QVERIFY(page.contains(row(QStringLiteral("Organizational Unit (OU):"), QStringLiteral("Solo"))));
        QVERIFY(!page.contains(QStringLiteral("Organization (O):")));
        QVERIFY(!page.contains(QStringLiteral("Subject Alternative Names:")));
        QVERIFY(!page.contains(QStringLiteral("manually approved")));
    }

    // Without a peer chain the menu ends after the session entries, with a warning.
    void testEmptyChain()
    {
        SslButton button;
        // No session is recorded on this account, so it has neither a peer chain nor a cipher.
        auto account = Test::accountOnTestServer(_tls.server);
        const auto state = connectedState(account);
        button.updateAccountState(state.data());
        // Must exist before the menu is opened, because the warning is logged while the menu is
        // built.
        Test::LogCapture log;
        QCOMPARE(openMenu(button), sessionEntries(account));
        QVERIFY(0 < log.count([](const auto &message) {
            return message.type == QtWarningMsg && message.category == QLatin1String("cirrane.gui.ssl")
                && message.text == QLatin1String("Empty certificate chain");
        }));
    }

    // The server certificate's page: rows in order, escaped values, the fingerprints and the
    // approval note.
    void testCertificateDetails()
    {
        SslButton button;
        const auto account = tlsAccount({ _certificates.server, _certificates.intermediate }, _certificates.serverKey);
        account->addApprovedCerts({ _certificates.server });
        const auto state = connectedState(account);
        button.updateAccountState(state.data());
        // Called for its effect alone: without it there would be no sub menus for details to read.
        openMenu(button);
        // Sub menus run from the root down, so 0 is the root, 1 the intermediate and 2 the server
        // certificate.
        const QString page = details(button, 2);
        const auto &cert = _certificates.server;

        const QByteArray sha256 = QCryptographicHash::hash(cert.toDer(), QCryptographicHash::Sha256).toHex();
        // Splits hex digits into bytes, turning "3fa2" into "3f a2".
        const auto pairs = [](const QByteArray &hex) {
            QStringList pairs;
            for (int i = 0; i < hex.size(); i += 2) {
                pairs.append(QString::fromLatin1(hex.mid(i, 2)));
            }
            return pairs.join(u' ');
        };
        // SHA-256 gives 64 digits. The cut after 32 makes two lines of 16 bytes each, and the
        // checks below make sure that the expected value itself has this shape.
        const QString sha256Value = pairs(sha256.left(32)) + QStringLiteral("<br/>") + pairs(sha256.mid(32));
        QCOMPARE(sha256Value.split(QStringLiteral("<br/>")).first().split(u' ').size(), 16);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f <br/>]+$")).match(sha256Value).hasMatch());
        const QString sha1Value = pairs(QCryptographicHash::hash(cert.toDer(), QCryptographicHash::Sha1).toHex());
        QCOMPARE(sha1Value.split(u' ').size(), 20);

        // Serial number and dates are read from the certificate, while the subject fields are
        // spelled out. The organization contains "<b>" and "&", which must appear escaped, or the
        // label would treat them as markup.
        const QString expected = QStringLiteral("<html><body><h3>Certificate Details</h3><table>")
            + row(QStringLiteral("Common Name (CN):"), QStringLiteral("localhost"))
            + row(QStringLiteral("Subject Alternative Names:"),
                  // as the TLS layer's map yields them: grouped by type, names before addresses
                  QStringLiteral("files.example.com<br/>localhost<br/>127.0.0.1"))
            + row(QStringLiteral("Organization (O):"), QStringLiteral("Kesh &lt;b&gt;Labs &amp; Co"))
            + row(QStringLiteral("Organizational Unit (OU):"), QStringLiteral("Sync"))
            + row(QStringLiteral("State/Province:"), QStringLiteral("Berlin")) + row(QStringLiteral("Country:"), QStringLiteral("DE"))
            + row(QStringLiteral("Serial:"), QString::fromUtf8(cert.serialNumber()))
            + QStringLiteral("</table><h3>Issuer</h3><table>")
            + row(QStringLiteral("Issuer:"), QStringLiteral("Fixture Intermediate CA"))
            + row(QStringLiteral("Issued on:"), cert.effectiveDate().date().toString(Qt::TextDate))
            + row(QStringLiteral("Expires on:"), cert.expiryDate().date().toString(Qt::TextDate))
            + QStringLiteral("</table><h3>Fingerprints</h3><table>") + row(QStringLiteral("SHA-256:"), sha256Value)
            + row(QStringLiteral("SHA-1:"), sha1Value)
            + QStringLiteral("</table><p><b>Note:</b> This certificate was manually approved</p></body></html>");
        // On failure this prints both pages in full, which makes long texts easier to compare.
        QVERIFY2(page == expected, qPrintable(page + QStringLiteral("\n") + expected));
        // The fixed English date form: "Mon Dec 14 2026".
        QVERIFY(QRegularExpression(QStringLiteral("Issued on:</b></td><td[^>]*>[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d{4}<"))
                    .match(page)
                    .hasMatch());
    }

    // An account connected to the test server over TLS, whose self-signed certificate the user
    // approved.
    void testConnectedToTheTestServer()
    {
        auto account = Test::accountOnTestServer(_tls.server);
        // The approval comes before the state exists, so that its first connection check already
        // finds the certificate accepted.
        account->addApprovedCerts({ _tls.server.certificate() });
        // A real AccountState, not QuietState, because here the connection has to come about
        // through the state's own checks.
        AccountStatePtr state(new AccountState(account));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);

        SslButton button;
        button.updateAccountState(state.data());
        QVERIFY(!button.isHidden());
        QVERIFY(button.toolTip().startsWith(QStringLiteral("This connection is encrypted using ")));
        const auto entries = openMenu(button);
        QCOMPARE(entries.first().text, QStringLiteral("Server version: %1").arg(account->serverVersion()));
        // Here the version comes from a real connection, whereas the other menus end their first
        // entry after "Server version: ".
        QVERIFY(!account->serverVersion().isEmpty());
        QCOMPARE(entries.constLast(), subMenu(QStringLiteral("localhost (self-signed)")));
        QVERIFY(details(button, 0).contains(QStringLiteral("This certificate was manually approved")));
        state->setState(AccountState::SignedOut);
    }
};

QTEST_MAIN(TestSslButton)
#include "tst_sslbutton.moc"
