// The passphrase prompt of the GUI program, answered through its real dialog offscreen.
#include "mnemonicpromptdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace TDC;

namespace {
// Runs answer on the prompt once it is open and modal.
void onNextInputDialog(std::function<void(QInputDialog *)> answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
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
        QLineEdit::EchoMode seenEcho = QLineEdit::NoEcho;
        bool seenParent = true;
        onNextInputDialog([&](QInputDialog *dialog) {
            seenTitle = dialog->windowTitle();
            seenLabel = dialog->labelText();
            seenPreset = dialog->textValue();
            seenEcho = dialog->textEchoMode();
            seenParent = dialog->parentWidget() != nullptr;
            auto *field = dialog->findChild<QLineEdit *>();
            QVERIFY(field && field->isVisible());
            field->clear();
            QTest::keyClicks(field, typed);
            const auto role = accept ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole;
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
};

QTEST_MAIN(TestMnemonicPromptDialog)
#include "tst_mnemonicpromptdialog.moc"
