/*
 * Checks VfsDownloadErrorDialog from the outside, finding its widgets by object name and never
 * touching its members. One test compares the form and its texts on a dialog that is never shown.
 * The other shows a dialog, clicks through to the details, and follows it through Ok to its
 * deletion. Both feed it the same long error text, which has to wrap for the size checks to mean
 * anything. Pictures are written when an environment variable names a directory for them.
 */
#include "vfsdownloaderrordialog.h"
#include "windowwait.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace TDC;

namespace {
// Has to be too long for one line at the dialog's width, because detailsShowOnlyAfterTheButton()
// checks that the label wraps. The quotes inside also show that the text arrives unchanged.
const QString longError = QStringLiteral(
    "Virtual file download failed with code \"2\", status \"404\" and error message \"The file was removed on the "
    "server while it was being fetched, so there is nothing left to download\"");

// Does nothing while the variable is unset or empty. A failed QVERIFY returns from this helper and
// marks the test failed, but the calling test still runs on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(widget->grab().save(dir + QStringLiteral("/vfsdownloaderrordialog-") + name + QStringLiteral(".png")));
    }
}
} // namespace

// The dialog shown when a virtual file cannot be fetched: its form, its texts, and the details
// that wait behind their button.
class TestVfsDownloadErrorDialog : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        // The dialog is not shown here, so the size compared below is the one it has after
        // construction, before any window system has a say.
        VfsDownloadErrorDialog dialog(QStringLiteral("Report.odt"), longError);
        QCOMPARE(dialog.objectName(), QStringLiteral("TDC__VfsDownloadErrorDialog"));
        QCOMPARE(dialog.size(), QSize(397, 155));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download error"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        // The layout is looked up as a plain QLayout and then cast, so a missing layout and one of
        // another type both end as null and fail.
        QVERIFY(qobject_cast<QVBoxLayout *>(dialog.findChild<QLayout *>(QStringLiteral("verticalLayout"))));

        auto *description = dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        auto *explanation = dialog.findChild<QLabel *>(QStringLiteral("explanationLabel"));
        auto *details = dialog.findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
        auto *button = dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        // Checked together before the first use, so a renamed widget fails the test instead of
        // crashing it on a null pointer.
        QVERIFY(description && explanation && details && error && button && buttons);

        QCOMPARE(description->text(), QStringLiteral("Error downloading Report.odt"));
        QCOMPARE(explanation->text(), QStringLiteral("Report.odt could not be downloaded."));
        QCOMPARE(button->text(), QStringLiteral("> More details"));
        QCOMPARE(details->text(), longError);
        QCOMPARE(error->text(), QString());
        // With plain text, a file name such as "<b>a</b>.odt" shows as typed and is not read as
        // markup.
        for (auto *label : {description, explanation, error}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(!description->wordWrap() && !explanation->wordWrap());
        QVERIFY(details->wordWrap());
        QCOMPARE(description->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok);

        const QPalette palette = error->palette();
        // Each colour group is set apart in a palette, so a colour given to the active group alone
        // would change when the window loses focus. The fourth number is the alpha value.
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0, 200));
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::WindowText), QColor(255, 0, 0, 200));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(255, 255, 255, 115));
    }

    void detailsShowOnlyAfterTheButton()
    {
        // On the heap, because WA_DeleteOnClose makes Qt delete the dialog; the guard turns null
        // when that happens.
        auto *dialog = new VfsDownloadErrorDialog(QStringLiteral("Report.odt"), longError);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QDialog> guard(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog, Test::windowWaitMs));
        auto *details = dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        // isVisible() is also false while a parent is hidden, so this check says something only
        // once the window is exposed.
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());
        saveScreenshot(dialog, QStringLiteral("before"));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());
        // The new layout comes with later events, hence the retry. A height above that of one text
        // line means at least two lines.
        QTRY_VERIFY(details->height() > details->fontMetrics().height()); // wrapped onto several lines
        // The whole text fits: the dialog grew below the wrapped label.
        QTRY_VERIFY(details->geometry().bottom() < dialog->findChild<QDialogButtonBox *>()->geometry().top());
        // Equal heights mean the label has just the room its wrapped text needs at this width,
        // neither cut nor padded.
        QCOMPARE(details->height(), details->heightForWidth(details->width()));
        saveScreenshot(dialog, QStringLiteral("after"));

        // The click is handled before click() returns, so the signal count and the result can be
        // read at once. The deletion waits for the event loop, which the last check runs.
        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QTRY_VERIFY(guard.isNull());
    }
};

// The macro creates the QApplication that widgets need. The class with Q_OBJECT is declared in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(TestVfsDownloadErrorDialog)
#include "tst_vfsdownloaderrordialog.moc"
