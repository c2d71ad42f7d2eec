/*
 * Builds the proxy credentials dialog without any network and compares its layout, its texts and
 * the answers it returns with fixed expectations. The child widgets are looked up by object name,
 * so these names are part of what the tests hold fast, just like the grid positions. Every test
 * creates a dialog of its own and shares no state with the others.
 */
#include "proxyauthdialog.h"
#include "windowwait.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace TDC;

// The proxy credentials question: its form, and reset before each new question.
class TestProxyAuthDialog : public QObject
{
    Q_OBJECT

private slots:
    void testForm()
    {
        ProxyAuthDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("TDC__ProxyAuthDialog"));
        QCOMPARE(dialog.size(), QSize(351, 141));
        QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy authentication required"));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

        auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
        QVERIFY(grid);
        // What is expected of one widget in the grid. The text is compared for labels alone and
        // stays empty for the rest.
        struct Cell
        {
            const char *name;
            int row, column, columnSpan;
            QString text;
        };
        // Row 1 holds none of these widgets. The proxyAddress label still has its initial text,
        // because setProxyAddress has not been called on this dialog.
        const QList<Cell> cells{
            { "label", 0, 0, 2, QStringLiteral("The proxy server needs a username and password.") },
            { "label_4", 2, 0, 1, QStringLiteral("Proxy:") },
            { "proxyAddress", 2, 1, 1, QStringLiteral("TextLabel") },
            { "label_2", 3, 0, 1, QStringLiteral("Username:") },
            { "usernameEdit", 3, 1, 1, {} },
            { "label_3", 4, 0, 1, QStringLiteral("Password:") },
            { "passwordEdit", 4, 1, 1, {} },
            { "buttonBox", 5, 0, 2, {} },
        };
        for (const auto &cell : cells) {
            auto *widget = dialog.findChild<QWidget *>(QLatin1String(cell.name));
            // Stops with the widget's name as the message before the pointer is used.
            QVERIFY2(widget, cell.name);
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(row, cell.row);
            QCOMPARE(column, cell.column);
            QCOMPARE(columnSpan, cell.columnSpan);
            // The cast gives null for the line edits and the button box, so their text is skipped.
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                QCOMPARE(label->text(), cell.text);
            }
        }
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->echoMode(), QLineEdit::Password);
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons->orientation(), Qt::Horizontal);
    }

    // An address with markup is shown as it is.
    void testAddressIsPlainText()
    {
        ProxyAuthDialog dialog;
        dialog.setProxyAddress(QStringLiteral("<b>proxy</b>:3128"));
        auto *address = dialog.findChild<QLabel *>(QStringLiteral("proxyAddress"));
        // The format is what decides here: text() would return the same string under Qt::AutoText,
        // but the label would then show "proxy" in bold and hide the tags.
        QCOMPARE(address->textFormat(), Qt::PlainText);
        QCOMPARE(address->text(), QStringLiteral("<b>proxy</b>:3128"));
    }

    void testResetAndAnswers()
    {
        ProxyAuthDialog dialog;
        dialog.show();
        // Keyboard focus is given to widgets of the active window, so the focus check further down
        // depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dialog, Test::windowWaitMs));
        auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        // Puts the focus away from the user name, so that finding it there after reset() shows
        // that reset() moved it.
        password->setFocus();
        QTest::keyClicks(password, QStringLiteral("secret"));
        user->setText(QStringLiteral("bob"));
        QCOMPARE(dialog.username(), QStringLiteral("bob"));
        QCOMPARE(dialog.password(), QStringLiteral("secret"));

        dialog.reset();
        QVERIFY(dialog.username().isEmpty());
        QVERIFY(dialog.password().isEmpty());
        QTRY_VERIFY(user->hasFocus());

        // Empty answers are accepted as they are.
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The dialog was opened with show() and not exec(), so there is no return value and the
        // outcome is read from result().
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.username().isEmpty() && dialog.password().isEmpty());
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestProxyAuthDialog)
#include "tst_proxyauthdialog.moc"
