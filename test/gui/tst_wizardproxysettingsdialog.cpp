/*
 * Operates the proxy dialog through its child widgets, looked up by object name, and checks both
 * the state of the form and the record that OK emits. Most cases build a dialog from a record,
 * change a radio button, check box or text, and expect validation to follow at once, seen in the
 * OK button and in red borders. The emitted record is then read from a signal spy, which has to be
 * attached before OK is pressed. Each test function builds its own dialog, so no form state passes
 * between them.
 */
#include "guitestsupport.h"
#include "wizardproxysettingsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using namespace TDC;
using Record = WizardProxySettingsDialog::WizardProxySettings;

namespace {
using Test::child;

// Compared as a whole string with a field's style sheet, so even a change of spacing in the
// dialog's style breaks the tests. A valid field has an empty style sheet.
const auto redC = QStringLiteral("border: 1px solid red");

QPushButton *okButton(const QWidget &dialog)
{
    return child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// User and password stay empty and authNotRequired keeps its default of 1, so with a host given
// this record passes validation as it stands.
Record manualRecord(const QString &host, QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy)
{
    Record record;
    record.host = host;
    record.port = 8080;
    record.proxyType = type;
    return record;
}
} // namespace

// The wizard's proxy dialog: its record, its form, and the validation that decides what OK
// hands back.
class TestWizardProxySettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void testRecord()
    {
        const Record record;
        QCOMPARE(record.port, quint16(0));
        // The flag is a number with inverted sense: 1 means that no credentials are needed, 0 that
        // they are. The check box in the form reads the other way round.
        QCOMPARE(record.authNotRequired, 1);
        QCOMPARE(record.proxyType, QNetworkProxy::NoProxy);
        QVERIFY(record.user.isEmpty() && record.password.isEmpty() && record.host.isEmpty());

        // Equal only when all six fields are.
        const QList<std::function<void(Record &)>> changes{
            [](Record &r) { r.user = QStringLiteral("u"); },   [](Record &r) { r.password = QStringLiteral("p"); },
            [](Record &r) { r.host = QStringLiteral("h"); },   [](Record &r) { r.port = 1; },
            [](Record &r) { r.authNotRequired = 0; },          [](Record &r) { r.proxyType = QNetworkProxy::HttpProxy; },
        };
        for (const auto &change : changes) {
            // Each change starts from a fresh default record, so exactly one field differs. If the
            // comparison left out a field, the change to that field would still compare equal and
            // fail here.
            Record changed;
            change(changed);
            QVERIFY(!(changed == record));
        }
        QVERIFY(Record() == record);
    }

    void testForm()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), Record());
        QCOMPARE(dialog.objectName(), QStringLiteral("ProxySettings"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Settings"));
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
        QCOMPARE(child<QGroupBox>(dialog, "proxyGroupBox")->title(), QStringLiteral("Proxy Settings"));
        QCOMPARE(child<QRadioButton>(dialog, "noProxyRadioButton")->text(), QStringLiteral("No proxy"));
        QCOMPARE(child<QRadioButton>(dialog, "systemProxyRadioButton")->text(), QStringLiteral("Use system proxy"));
        QCOMPARE(child<QRadioButton>(dialog, "manualProxyRadioButton")->text(), QStringLiteral("Manually specify proxy"));
        QCOMPARE(child<QLabel>(dialog, "hostLabel")->text(), QStringLiteral("Host"));
        QCOMPARE(child<QLabel>(dialog, "label")->text(), QStringLiteral(":"));
        QCOMPARE(child<QCheckBox>(dialog, "authRequiredcheckBox")->text(), QStringLiteral("Proxy server requires authentication"));
        QCOMPARE(child<QLineEdit>(dialog, "hostLineEdit")->placeholderText(), QStringLiteral("Hostname of proxy server"));
        QCOMPARE(child<QLineEdit>(dialog, "userLineEdit")->placeholderText(), QStringLiteral("Username for proxy server"));
        QCOMPARE(child<QLineEdit>(dialog, "passwordLineEdit")->placeholderText(), QStringLiteral("Password for proxy server"));
        QCOMPARE(child<QLineEdit>(dialog, "passwordLineEdit")->echoMode(), QLineEdit::Password);

        auto *types = child<QComboBox>(dialog, "typeComboBox");
        QCOMPARE(types->count(), 2);
        QCOMPARE(types->itemText(0), QStringLiteral("HTTP(S) proxy"));
        // The item data are the numeric values of QNetworkProxy::ProxyType: 3 is HttpProxy and 1
        // is Socks5Proxy. They do not match the item indexes, so the two must not be mixed up.
        QCOMPARE(types->itemData(0).toInt(), 3);
        QCOMPARE(types->itemText(1), QStringLiteral("SOCKS5 proxy"));
        QCOMPARE(types->itemData(1).toInt(), 1);
        QCOMPARE(types->currentIndex(), 0);

        auto *port = child<QSpinBox>(dialog, "portSpinBox");
        QCOMPARE(port->minimum(), 1);
        QCOMPARE(port->maximum(), 65535);
        // The default record has port 0, which is below the box's minimum of 1. The form shows
        // 8080 instead.
        QCOMPARE(port->value(), 8080);

        // The credentials follow the check box.
        auto *auth = child<QCheckBox>(dialog, "authRequiredcheckBox");
        QVERIFY(auth->isEnabled());
        QVERIFY(!child<QWidget>(dialog, "authWidgets")->isEnabled());
        auth->setChecked(true);
        QVERIFY(child<QWidget>(dialog, "authWidgets")->isEnabled());
        // The dialog is never shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the widget itself is hidden and works without a visible parent.
        QVERIFY(child<QWidget>(dialog, "manualSettings")->isHidden());
        child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
        QVERIFY(!child<QWidget>(dialog, "manualSettings")->isHidden());
    }

    // Before the first validation OK stays enabled; a default record validates nothing.
    void testOkEnabledUntilValidated()
    {
        WizardProxySettingsDialog dialog(QUrl {}, Record {});
        QVERIFY(okButton(dialog)->isEnabled());
        // Choosing the manual mode triggers the first validation, and the empty host then turns OK
        // off.
        child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
        QVERIFY(!okButton(dialog)->isEnabled());
    }

    void testManualWithoutHost()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), Record());
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
        QVERIFY(!okButton(dialog)->isEnabled());
        QCOMPARE(child<QLineEdit>(dialog, "hostLineEdit")->styleSheet(), redC);

        // The record reads NoProxy; only OK emits it, here through the button box itself.
        emit child<QDialogButtonBox>(dialog, "buttonBox")->accepted();
        // Emitting the box's signal gets past the disabled OK button. The dialog still answers
        // with one record, and the missing host keeps that record from naming a manual proxy.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.first().first().value<Record>().proxyType, QNetworkProxy::NoProxy);

        // Typing alone has to turn OK back on and clear the border, with no change of focus or
        // mode.
        QTest::keyClicks(child<QLineEdit>(dialog, "hostLineEdit"), QStringLiteral("proxy.example.com"));
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(child<QLineEdit>(dialog, "hostLineEdit")->styleSheet().isEmpty());
    }

    void testEmittedRecord_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("expectedType");

        // The system choice is reported as DefaultProxy. This row and the next leave the host
        // empty, which only the manual mode objects to.
        QTest::newRow("system proxy") << "systemProxyRadioButton" << 0 << "" << 8080 << int(QNetworkProxy::DefaultProxy);
        QTest::newRow("no proxy") << "noProxyRadioButton" << 0 << "" << 8080 << int(QNetworkProxy::NoProxy);
        // Ports 3128 and 1080 differ from the preset 8080, so these rows show that the spin box's
        // value reaches the record.
        QTest::newRow("http") << "manualProxyRadioButton" << 0 << "proxy.example.com" << 3128 << int(QNetworkProxy::HttpProxy);
        QTest::newRow("socks5") << "manualProxyRadioButton" << 1 << "socks.example.com" << 1080
                                << int(QNetworkProxy::Socks5Proxy);
    }

    void testEmittedRecord()
    {
        QFETCH(QString, choice);
        QFETCH(int, typeIndex);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, expectedType);

        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), Record());
        // A widget that was never shown counts as hidden, so without this call the final
        // isHidden() check would prove nothing about OK closing the dialog.
        dialog.show();
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        // From another choice first, so that the chosen button toggles.
        child<QRadioButton>(dialog, choice == QLatin1String("systemProxyRadioButton") ? "noProxyRadioButton"
                                                                                    : "systemProxyRadioButton")
            ->setChecked(true);
        dialog.findChild<QRadioButton *>(choice)->setChecked(true);
        child<QComboBox>(dialog, "typeComboBox")->setCurrentIndex(typeIndex);
        child<QLineEdit>(dialog, "hostLineEdit")->setText(host);
        child<QSpinBox>(dialog, "portSpinBox")->setValue(port);

        QVERIFY(okButton(dialog)->isEnabled());
        okButton(dialog)->click();
        QCOMPARE(accepted.count(), 1);
        const auto record = accepted.first().first().value<Record>();
        QCOMPARE(int(record.proxyType), expectedType);
        // Host and port are handed back for every choice, not just the manual one: the "no proxy"
        // row gives an empty host and port 8080. Receivers have to go by proxyType.
        QCOMPARE(record.host, host);
        QCOMPARE(record.port, quint16(port));
        QCOMPARE(record.authNotRequired, 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.isHidden());
    }

    // Authentication needs both texts; unticking it keeps the texts but no longer asks for them.
    void testCredentials()
    {
        // The host is already filled in, so OK starts enabled and what turns it off below is the
        // missing password.
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), manualRecord(QStringLiteral("proxy")));
        auto *auth = child<QCheckBox>(dialog, "authRequiredcheckBox");
        auto *user = child<QLineEdit>(dialog, "userLineEdit");
        auto *password = child<QLineEdit>(dialog, "passwordLineEdit");
        QVERIFY(okButton(dialog)->isEnabled());

        auth->setChecked(true);
        user->setText(QStringLiteral("bob"));
        QVERIFY(!okButton(dialog)->isEnabled());
        // Only the field that is still empty is marked: "bob" satisfies the user field, while the
        // password stays red.
        QVERIFY(user->styleSheet().isEmpty());
        QCOMPARE(password->styleSheet(), redC);

        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        auth->setChecked(false);
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(password->styleSheet().isEmpty());
        QVERIFY(!child<QWidget>(dialog, "authWidgets")->isEnabled());
        okButton(dialog)->click();
        const auto record = accepted.first().first().value<Record>();
        // The typed user is emitted even though authentication is off, so a non-empty user does
        // not mean that credentials are in use. authNotRequired decides that.
        QCOMPARE(record.user, QStringLiteral("bob"));
        QCOMPARE(record.authNotRequired, 1);

        // OK has already accepted the dialog once. The same object goes on validating and can emit
        // again.
        auth->setChecked(true);
        password->setText(QStringLiteral("pw"));
        QVERIFY(okButton(dialog)->isEnabled());
        okButton(dialog)->click();
        // The spy still holds the record from the first OK, so the new one is the last entry.
        const auto withAuth = accepted.last().first().value<Record>();
        QCOMPARE(withAuth.authNotRequired, 0);
        QCOMPARE(withAuth.password, QStringLiteral("pw"));
        QCOMPARE(withAuth.proxyType, QNetworkProxy::HttpProxy);
    }

    void testLocalhostNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shown");

        QTest::newRow("localhost") << "https://localhost/" << true;
        QTest::newRow("127.x") << "http://127.0.0.5:8080/" << true;
        QTest::newRow("IPv6 loopback") << "https://[::1]:8443/" << true;
        QTest::newRow("other host") << "https://cloud.example.com/" << false;
        QTest::newRow("case-sensitive") << "https://LOCALHOST.example/" << false;
    }

    void testLocalhostNote()
    {
        QFETCH(QString, url);
        QFETCH(bool, shown);
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), Record());
        // The URL given to the constructor is not a loopback one, so a visible note can only come
        // from the URL set here.
        dialog.setServerUrl(QUrl(url));
        auto *note = child<QLabel>(dialog, "labelLocalhost");
        // Even for a localhost server the note stays hidden until the manual mode is chosen, and
        // leaving that mode hides it again.
        QVERIFY(note->isHidden());
        child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
        QCOMPARE(!note->isHidden(), shown);
        child<QRadioButton>(dialog, "systemProxyRadioButton")->setChecked(true);
        QVERIFY(note->isHidden());
    }

    // The server page passes back the record it got: nothing changes. After Cancel, its record
    // puts back its texts, its authentication and its mode; empty texts keep what was typed.
    void testReopening()
    {
        // Every field differs from its default, so a value that the dialog fails to take over
        // cannot pass unnoticed.
        Record stored = manualRecord(QStringLiteral("proxy.example.com"), QNetworkProxy::Socks5Proxy);
        stored.authNotRequired = 0;
        stored.user = QStringLiteral("bob");
        stored.password = QStringLiteral("pw");
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), stored);
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        QVERIFY(child<QRadioButton>(dialog, "manualProxyRadioButton")->isChecked());
        QVERIFY(!child<QWidget>(dialog, "manualSettings")->isHidden());
        QVERIFY(child<QCheckBox>(dialog, "authRequiredcheckBox")->isChecked());
        // The type box is not set from the record: its first entry stays current.
        child<QComboBox>(dialog, "typeComboBox")->setCurrentIndex(1);
        okButton(dialog)->click();
        const auto emitted = accepted.first().first().value<Record>();
        // SOCKS5 comes from the index set just above, not from the stored record. With the first
        // entry left current, OK would have emitted HttpProxy.
        QCOMPARE(emitted.proxyType, QNetworkProxy::Socks5Proxy);

        // QLineEdit emits textChanged only when its text really changes. A count of zero therefore
        // also rules out that the host was cleared and filled in again on the way.
        QSignalSpy edits(child<QLineEdit>(dialog, "hostLineEdit"), &QLineEdit::textChanged);
        dialog.setProxySettings(emitted);
        QCOMPARE(edits.count(), 0);
        QCOMPARE(child<QComboBox>(dialog, "typeComboBox")->currentIndex(), 1);

        // Mode, check box and user are changed and then abandoned by reject(), which leaves the
        // widgets out of step with the record.
        child<QRadioButton>(dialog, "noProxyRadioButton")->setChecked(true);
        child<QCheckBox>(dialog, "authRequiredcheckBox")->setChecked(false);
        child<QLineEdit>(dialog, "userLineEdit")->setText(QStringLiteral("typed"));
        dialog.reject();
        Record partial = stored;
        // With the user cleared, the record has nothing to put in that field. Setting it brings
        // back the manual mode and the ticked check box, while "typed" stays in place of "bob".
        partial.user.clear();
        dialog.setProxySettings(partial);
        QVERIFY(child<QRadioButton>(dialog, "manualProxyRadioButton")->isChecked());
        QVERIFY(child<QCheckBox>(dialog, "authRequiredcheckBox")->isChecked());
        QCOMPARE(child<QLineEdit>(dialog, "hostLineEdit")->text(), QStringLiteral("proxy.example.com"));
        QCOMPARE(child<QLineEdit>(dialog, "userLineEdit")->text(), QStringLiteral("typed"));
        // Still the one record from the click on OK: neither reject() nor setProxySettings()
        // emits.
        QCOMPARE(accepted.count(), 1);
    }
};

QTEST_MAIN(TestWizardProxySettingsDialog)
#include "tst_wizardproxysettingsdialog.moc"
