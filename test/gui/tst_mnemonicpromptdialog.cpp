// The passphrase prompt of the GUI program, answered through its real dialog offscreen.
#include "mnemonicpromptdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace TDC;

namespace {
// Runs answer on the prompt once it is open and modal.
void onNextInputDialog(std::function<void(QInputDialog *)> answer)
{
    // The prompt blocks its caller in a nested event loop, so the answer must be arranged
    // beforehand: this timer ticks inside that loop and looks for the dialog every 10 ms. Until a
    // QInputDialog is the active modal widget, a tick does nothing. The application object owns
    // the timer in case no prompt ever opens.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            // Deferred deletion, because this runs inside the timer's own signal and the lambda
            // still needs its captured answer on the next line.
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}
} // namespace

class TestMnemonicPromptDialog : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::newRow("first ask") << QString() << QStringLiteral("  Apple BANANA cherry ") << true;
        QTest::newRow("ask again after a wrong passphrase") << QStringLiteral("wrong words") << QStringLiteral(" fixed")
                                                             << true;
        // The preset is not empty here, so a cancel that handed back the old text would be
        // noticed.
        QTest::newRow("cancelled") << QStringLiteral("wrong words") << QString() << false;
    }
    void answers()
    {
        QFETCH(QString, preset);
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        const QString title = QStringLiteral("Enter E2E passphrase");
        const QString label = QStringLiteral("Please enter your end-to-end encryption passphrase:<br><br>Username: "
                                             "a&amp;b<br>Account: Work<br>");
        QString seenTitle, seenLabel, seenPreset;
        // The start values are the opposite of what is expected below (NoEcho against Normal, true
        // against no parent), so the checks fail if the prompt never showed up.
        QLineEdit::EchoMode seenEcho = QLineEdit::NoEcho;
        bool seenParent = true;
        // Capturing by reference works because askForMnemonic returns only once the prompt is
        // closed, while these locals still exist.
        onNextInputDialog([&](QInputDialog *dialog) {
            seenTitle = dialog->windowTitle();
            seenLabel = dialog->labelText();
            seenPreset = dialog->textValue();
            seenEcho = dialog->textEchoMode();
            seenParent = dialog->parentWidget() != nullptr;
            auto *field = dialog->findChild<QLineEdit *>();
            QVERIFY(field && field->isVisible());
            // The field opens with the preset; without clearing it, the typed " fixed" could end
            // up mixed with "wrong words".
            field->clear();
            QTest::keyClicks(field, typed);
            const auto role = accept ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole;
            // The button is chosen by role, not by caption, so translation and platform button
            // order do not matter. The click closes the prompt, hence the return.
            for (auto *button : dialog->findChildren<QPushButton *>()) {
                if (dialog->findChild<QDialogButtonBox *>()->buttonRole(button) == role) {
                    button->click();
                    return;
                }
            }
        });
        const std::optional<QString> answer = MnemonicPromptDialog().askForMnemonic(title, label, preset);

        QCOMPARE(seenTitle, title);
        QCOMPARE(seenLabel, label);
        QCOMPARE(seenPreset, preset);
        QCOMPARE(seenEcho, QLineEdit::Normal); // the words stay visible while typed
        QVERIFY(!seenParent);
        QCOMPARE(answer.has_value(), accept);
        if (accept) {
            QCOMPARE(*answer, typed); // as typed: spaces and capitals are the key manager's business
        }
    }

    // A token's PIN is hidden while typed, starts empty and keeps the prompt above other windows.
    void tokenPin_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("typed") << true;
        QTest::newRow("cancelled") << false;
    }
    void tokenPin()
    {
        QFETCH(bool, accept);
        QWidget parent;
        // Not empty, so that the later comparison with an empty text proves the value was read
        // from the prompt.
        QString seenPreset = QStringLiteral("not seen");
        QLineEdit::EchoMode seenEcho = QLineEdit::Normal;
        bool onTop = false;
        QWidget *seenParent = nullptr;
        onNextInputDialog([&](QInputDialog *dialog) {
            seenPreset = dialog->textValue();
            seenEcho = dialog->textEchoMode();
            onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            seenParent = dialog->parentWidget();
            dialog->setTextValue(QStringLiteral("1234"));
            accept ? dialog->accept() : dialog->reject();
        });
        const auto pin = MnemonicPromptDialog().askForTokenPin(&parent, QStringLiteral("PIN"), QStringLiteral("Token PIN:"));
        QCOMPARE(seenPreset, QString());
        QCOMPARE(seenEcho, QLineEdit::Password);
        QVERIFY(onTop);
        QCOMPARE(seenParent, &parent);
        QCOMPARE(pin, accept ? std::optional<QString>(QStringLiteral("1234")) : std::nullopt);
    }

    void tokenPinError()
    {
        QString seenText;
        // onNextInputDialog only matches a QInputDialog, so the message box needs its own polling
        // timer, started before the blocking call.
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [timer, &seenText] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                timer->deleteLater();
                seenText = box->text();
                QCOMPARE(box->standardButtons(), QMessageBox::Ok);
                box->accept();
            }
        });
        timer->start();
        MnemonicPromptDialog().showTokenPinError(nullptr, QStringLiteral("PIN"), QStringLiteral("Wrong PIN"));
        QCOMPARE(seenText, QStringLiteral("Wrong PIN"));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its moc file has to be included at the
// end.
QTEST_MAIN(TestMnemonicPromptDialog)
#include "tst_mnemonicpromptdialog.moc"
