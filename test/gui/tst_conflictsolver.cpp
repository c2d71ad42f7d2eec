// The conflict solver and the conflict dialog on temporary folders; prompts answered by a timer
// that checks what they ask.
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "guitestsupport.h"
#include "testutils.h"
#include "urlrecorder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace TDC;

namespace {

// The tests write a server version under the plain name and a local version under a name carrying
// this marker, hand both paths to the solver or the dialog, and read the files back to see which
// content survived. A deletion prompt is modal and blocks the call that raised it, so
// answerPrompt() or another answering helper has to be armed before solve() or the click on OK.
// What the prompt showed is kept in a Prompt and compared afterwards. All tests share one
// temporary folder, which init() empties, and one recorder for opened file links.
const QByteArray conflictMarker = " (conflicted copy 2025-03-04 101010)";

// What one deletion prompt showed.
struct Prompt
{
    QString title;
    QString text;
    QStringList buttons;
    // Read from the buttonStyle property of the Yes button, where 0 counts as primary.
    bool yesIsPrimary = false;
    // Stays false when no message box was met, which tells a missing prompt from one with empty
    // texts.
    bool shown = false;
};

// Answers the next deletion prompt with the button of that text, recording the prompt.
void answerPrompt(const QString &buttonText, Prompt *prompt)
{
    // The lambda writes through the pointer while the prompt is open, so the caller's Prompt has
    // to live until then. It returns true only after it has clicked a button.
    Test::answerNextModalWidget([buttonText, prompt](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            return false;
        }
        // Everything is read before the click, because the click ends the prompt. The button texts
        // are appended, so a Prompt used twice holds those of both boxes.
        prompt->shown = true;
        prompt->title = box->windowTitle();
        prompt->text = box->text();
        for (auto *button : box->buttons()) {
            // The ampersand marks the shortcut letter: "&Yes" is recorded as "Yes". Only a copy of
            // the text changes, not the button.
            prompt->buttons << button->text().remove(u'&');
        }
        // Needs a box with a standard Yes button, which the deletion prompt has.
        prompt->yesIsPrimary = box->button(QMessageBox::Yes)->property("buttonStyle").toInt() == 0;
        for (auto *button : box->buttons()) {
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                return true;
            }
        }
        return false;
    });
}

} // namespace

class TestConflictSolver : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Catches the file links that the dialog opens. It collects over the whole class, so a test
    // clears it before the click it wants to check.
    Test::UrlRecorder _recorder{{QStringLiteral("file")}};

    QString path(const QString &name) const { return _dir.path() + QLatin1Char('/') + name; }
    // Builds the name of a local version: "a" becomes "a (conflicted copy 2025-03-04 101010).txt".
    // The extension has to bring its own dot.
    QString conflictName(const QString &base, const QString &extension = QStringLiteral(".txt")) const
    {
        return base + QString::fromUtf8(conflictMarker) + extension;
    }
    // Takes a name relative to the temporary folder. Tests also pass names such as "locked/..."
    // without making the subfolder first, so they rely on the helper to create it.
    bool write(const QString &name, const QByteArray &content) { return Test::writeFile(_dir.path(), name, content); }
    QByteArray read(const QString &name) const { return Test::readFile(_dir.path(), name); }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
    }

    void init()
    {
        QVERIFY(_dir.isValid());
        // This deletes the folder itself along with its content, so it has to be made again at the
        // same path before a test can write to it.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    void testKeepBothPicksFirstFreeName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        // With _1 and _2 taken, the counter goes on to _3 and stands before the extension.
        QTest::newRow("counter before the extension")
            << "report.txt" << QStringList{"report_1.txt", "report_2.txt"} << "report_3.txt";
        QTest::newRow("no extension") << "README" << QStringList{} << "README_1";
        // The only dot belongs to the folder, so the counter goes to the end of the path and not
        // behind "My".
        QTest::newRow("dot in a folder name") << "My.Files/README" << QStringList{} << "My.Files/README_1";
    }

    void testKeepBothPicksFirstFreeName()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        // A dot counts as the start of an extension only behind the last slash. "report.txt" has
        // its dot at 6 and no slash (-1), so 6 is kept; "My.Files/README" has the dot at 2 and the
        // slash at 8, which gives -1; "README" has neither and gives -1 as well.
        const int dot = base.lastIndexOf(u'.') > base.lastIndexOf(u'/') ? base.lastIndexOf(u'.') : -1;
        // mid(dot) keeps the dot, so the marker lands between "report" and ".txt". Without an
        // extension it is simply appended.
        const QString conflict = dot < 0 ? base + QString::fromUtf8(conflictMarker)
                                         : conflictName(base.left(dot), base.mid(dot));
        QVERIFY(write(base, "server"));
        QVERIFY(write(conflict, "local"));
        for (const auto &name : existing) {
            QVERIFY(write(name, "older copy"));
        }
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(conflict));
        solver.setRemoteVersionFilename(path(base));
        QVERIFY(solver.solve(ConflictSolver::KeepBothVersions));
        // The local version moves to the free name, while the server version keeps the plain one
        // and the older copies stay as they were.
        QCOMPARE(read(expected), QByteArray("local"));
        QCOMPARE(read(base), QByteArray("server"));
        QVERIFY(!QFileInfo::exists(path(conflict)));
        for (const auto &name : existing) {
            QCOMPARE(read(name), QByteArray("older copy"));
        }
    }

    void testKeepBothWithoutConflictMarker()
    {
        QVERIFY(write(QStringLiteral("plain.txt"), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(QStringLiteral("plain.txt")));
        // The name carries no conflict marker. The solver reports failure and leaves the file
        // where it is.
        QVERIFY(!solver.solve(ConflictSolver::KeepBothVersions));
        QCOMPARE(read(QStringLiteral("plain.txt")), QByteArray("local"));
    }

    void testKeepLocalReplacesServerVersion()
    {
        QVERIFY(write(QStringLiteral("a.txt"), "server"));
        QVERIFY(write(conflictName(QStringLiteral("a")), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(conflictName(QStringLiteral("a"))));
        solver.setRemoteVersionFilename(path(QStringLiteral("a.txt")));
        QVERIFY(solver.solve(ConflictSolver::KeepLocalVersion));
        // The local content takes over the plain name although a file already stood there, and the
        // marked name disappears: a move, not a copy.
        QCOMPARE(read(QStringLiteral("a.txt")), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(path(conflictName(QStringLiteral("a")))));
    }

    void testRefusedWithoutTouchingFiles_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<bool>("emptyLocal");
        QTest::addColumn<bool>("emptyRemote");
        QTest::newRow("keep local, no server path") << int(ConflictSolver::KeepLocalVersion) << false << true;
        QTest::newRow("keep local, no local path") << int(ConflictSolver::KeepLocalVersion) << true << false;
        // Keeping the server version means deleting the local one, so this choice needs the local
        // path too.
        QTest::newRow("keep server, no local path") << int(ConflictSolver::KeepRemoteVersion) << true << false;
        QTest::newRow("keep both, no local path") << int(ConflictSolver::KeepBothVersions) << true << false;
    }

    void testRefusedWithoutTouchingFiles()
    {
        QFETCH(int, solution);
        QFETCH(bool, emptyLocal);
        QFETCH(bool, emptyRemote);
        QVERIFY(write(QStringLiteral("a.txt"), "server"));
        QVERIFY(write(conflictName(QStringLiteral("a")), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(emptyLocal ? QString() : path(conflictName(QStringLiteral("a"))));
        solver.setRemoteVersionFilename(emptyRemote ? QString() : path(QStringLiteral("a.txt")));
        // The solution travels through the data table as an int and is cast back here.
        QVERIFY(!solver.solve(ConflictSolver::Solution(solution)));
        // Both contents are compared, so a refusal that had already moved or overwritten one of
        // the files would show.
        QCOMPARE(read(QStringLiteral("a.txt")), QByteArray("server"));
        QCOMPARE(read(conflictName(QStringLiteral("a"))), QByteArray("local"));
    }

    void testMissingLocalVersion()
    {
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(QStringLiteral("gone.txt")));
        solver.setRemoteVersionFilename(path(QStringLiteral("a.txt")));
        QVERIFY(!solver.solve(ConflictSolver::KeepLocalVersion));
        // Keeping the server version normally asks before it deletes. No answer is armed here, so
        // the missing file has to be noticed before any prompt opens, or the test would hang.
        QVERIFY(!solver.solve(ConflictSolver::KeepRemoteVersion));
        QVERIFY(!solver.solve(ConflictSolver::KeepBothVersions));
    }

    void testFailedMoveShowsError()
    {
        // The local version has to exist, otherwise solve() would fail earlier, as in
        // testMissingLocalVersion(), and never try the move.
        QVERIFY(write(conflictName(QStringLiteral("a")), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(conflictName(QStringLiteral("a"))));
        // The destination's folder does not exist: the move fails.
        solver.setRemoteVersionFilename(path(QStringLiteral("missing/a.txt")));
        QString boxText;
        // Armed before solve(), which blocks while the error box is open.
        Test::pressOnNextMessageBox(QStringLiteral("OK"), &boxText);
        // This also demands the warning: Qt Test fails the test when an announced message does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Rename error:")));
        QVERIFY(!solver.solve(ConflictSolver::KeepLocalVersion));
        // Only the beginning is compared, because the reason that follows depends on the system.
        QVERIFY2(boxText.startsWith(QStringLiteral("Moving file failed:\n\n")), qPrintable(boxText));
        QCOMPARE(read(conflictName(QStringLiteral("a"))), QByteArray("local"));
    }

    void testDiscardPrompt_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("file, yes") << false << false << "Yes" << true;
        QTest::newRow("file, no") << false << false << "No" << false;
        QTest::newRow("directory, yes") << true << false << "Yes" << true;
        QTest::newRow("bulk file, yes to all") << false << true << "Yes to All" << true;
        QTest::newRow("bulk directory, no") << true << true << "No" << false;
    }

    void testDiscardPrompt()
    {
        QFETCH(bool, directory);
        QFETCH(bool, bulk);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        // Both names hold characters that mean something in HTML. The prompt shows the name
        // between tags, so it has to be escaped: "a&b" appears as "a&amp;b".
        const QString name = directory ? QStringLiteral("Old <stuff> & more") : conflictName(QStringLiteral("a&b"));
        if (directory) {
            // A file in a nested folder and one at the top make sure that the whole tree is
            // deleted, not just an empty folder or its first level.
            QVERIFY(write(name + QStringLiteral("/inner/deep.txt"), "deep"));
            QVERIFY(write(name + QStringLiteral("/top.txt"), "top"));
        } else {
            QVERIFY(write(name, "local"));
        }
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(name));
        solver.setIsBulkSolution(bulk);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        Prompt prompt;
        answerPrompt(answer, &prompt);
        // Blocks until the armed answer clicks a button. The result is true exactly when the local
        // version was deleted.
        QCOMPARE(solver.solve(ConflictSolver::KeepRemoteVersion), deleted);
        QVERIFY(prompt.shown);
        QCOMPARE(prompt.title, QStringLiteral("Confirm deletion"));
        const QString escaped = name.toHtmlEscaped();
        QCOMPARE(prompt.text, directory
                     ? QStringLiteral("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(escaped)
                     : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(escaped));
        QStringList expectedButtons{QStringLiteral("Yes"), QStringLiteral("No")};
        // The button that answers for the rest of a batch is offered only in bulk mode.
        if (bulk) {
            expectedButtons << QStringLiteral("Yes to All");
        }
        // Both lists are sorted, so the order in which the box hands out its buttons does not
        // matter.
        prompt.buttons.sort();
        expectedButtons.sort();
        QCOMPARE(prompt.buttons, expectedButtons);
        QVERIFY(prompt.yesIsPrimary);
        QCOMPARE(QFileInfo::exists(path(name)), !deleted);
        // A plain Yes deletes this one file and leaves the flag alone; only "Yes to All" raises
        // it, with a single signal.
        QCOMPARE(yesToAll.size(), answer == QLatin1String("Yes to All") ? 1 : 0);
    }

    void testYesToAllSilencesLaterDeletions()
    {
        QVERIFY(write(QStringLiteral("one.txt"), "1"));
        QVERIFY(write(QStringLiteral("two.txt"), "2"));
        QVERIFY(write(QStringLiteral("three.txt"), "3"));
        ConflictSolver first;
        // Bulk mode is what brings up the "Yes to All" button that the answer below clicks.
        first.setIsBulkSolution(true);
        first.setLocalVersionFilename(path(QStringLiteral("one.txt")));
        Prompt prompt;
        answerPrompt(QStringLiteral("Yes to All"), &prompt);
        QVERIFY(first.solve(ConflictSolver::KeepRemoteVersion));
        QVERIFY(first.yesToAllRequested());

        // The same solver and the next one of the batch that copies the answer ask no more: a
        // prompt now would block the test.
        first.setLocalVersionFilename(path(QStringLiteral("two.txt")));
        QVERIFY(first.solve(ConflictSolver::KeepRemoteVersion));
        // This solver is not put into bulk mode, so the copied flag alone is enough to keep it
        // quiet.
        ConflictSolver next;
        next.setYesToAllRequested(first.yesToAllRequested());
        next.setLocalVersionFilename(path(QStringLiteral("three.txt")));
        QVERIFY(next.solve(ConflictSolver::KeepRemoteVersion));
        // Checks all three deletions at once: one answered by the prompt, two silent.
        QVERIFY(QDir(_dir.path()).entryList(QDir::Files).isEmpty());
    }

    void testReadOnlyParentIsRestored()
    {
        QVERIFY(write(QStringLiteral("locked/") + conflictName(QStringLiteral("a")), "local"));
        const QString folder = path(QStringLiteral("locked"));
        // Removing a file needs write permission on its folder, which is taken away here. The
        // solver has to grant it for the deletion and then put the old mode back.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        struct stat before {};
        QCOMPARE(::stat(folder.toLocal8Bit().constData(), &before), 0);
        ConflictSolver solver;
        // Skips the prompt, which is not the subject here and would block without an armed answer.
        solver.setYesToAllRequested(true);
        solver.setLocalVersionFilename(folder + QLatin1Char('/') + conflictName(QStringLiteral("a")));
        QVERIFY(solver.solve(ConflictSolver::KeepRemoteVersion));
        struct stat after {};
        QCOMPARE(::stat(folder.toLocal8Bit().constData(), &after), 0);
        // Compares the complete mode, so a permission bit left behind by the solver would show.
        QCOMPARE(after.st_mode, before.st_mode);
        QVERIFY(QDir(folder).isEmpty());
        // Made writable again so that init() can empty the temporary folder afterwards.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void testSettersSignalOnlyChanges()
    {
        ConflictSolver solver;
        QSignalSpy local(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy remote(&solver, &ConflictSolver::remoteVersionFilenameChanged);
        QSignalSpy bulk(&solver, &ConflictSolver::isBulkSolutionChanged);
        QSignalSpy yes(&solver, &ConflictSolver::yesToAllRequestedChanged);
        // The second round sets the same values again and must stay silent: four setters give four
        // signals in total, not eight.
        for (int i = 0; i < 2; ++i) {
            solver.setLocalVersionFilename(QStringLiteral("/l"));
            solver.setRemoteVersionFilename(QStringLiteral("/r"));
            solver.setIsBulkSolution(true);
            solver.setYesToAllRequested(true);
        }
        QCOMPARE(local.size() + remote.size() + bulk.size() + yes.size(), 4);
        QVERIFY(QMetaType::fromName("TDC::ConflictSolver::Solution").isValid()
                || QMetaEnum::fromType<ConflictSolver::Solution>().isValid());
        // Pins the number behind the name, so reordering the enum would fail here.
        QCOMPARE(QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(2), "KeepBothVersions");
    }

    // The dialog: OK follows the ticked boxes and the solver's answer decides whether it closes.
    void testDialogAcceptButton_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("text");
        // With nothing ticked there is nothing to solve: OK shows a neutral text and is disabled.
        QTest::newRow("none") << false << false << "Keep selected version";
        QTest::newRow("local") << true << false << "Keep local version";
        QTest::newRow("server") << false << true << "Keep server version";
        QTest::newRow("both") << true << true << "Keep both versions";
    }

    void testDialogAcceptButton()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QString, text);
        ConflictDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sync Conflict"));
        QCOMPARE(dialog.size(), QSize(504, 407));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *ok = Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        // Ticking and unticking both first: the boxes are independent and the state follows.
        Test::child<QCheckBox>(dialog, "localVersionRadio")->setChecked(true);
        Test::child<QCheckBox>(dialog, "remoteVersionRadio")->setChecked(true);
        // Both boxes are ticked at this point, so the row's values arrive partly by unticking.
        // Boxes that excluded each other could not reach the "both" row.
        Test::child<QCheckBox>(dialog, "localVersionRadio")->setChecked(local);
        Test::child<QCheckBox>(dialog, "remoteVersionRadio")->setChecked(remote);
        QCOMPARE(ok->text(), text);
        QCOMPARE(ok->isEnabled(), local || remote);
        QCOMPARE(ok->property("buttonStyle").toInt(), 0);
    }

    void testDialogShowsVersions()
    {
        // 3000 bytes divided by 1024 make the 2.93 KiB expected below.
        QVERIFY(write(QStringLiteral("b.txt"), QByteArray(3000, 's')));
        QVERIFY(write(conflictName(QStringLiteral("b")), "local"));
        const auto now = QDateTime::currentDateTime();
        QFile server(path(QStringLiteral("b.txt")));
        QVERIFY(server.open(QIODevice::ReadWrite));
        // Both files were written just now, so the server version is set back by an hour to make
        // the local one clearly newer. ReadWrite opens the file without emptying it, which keeps
        // its size.
        QVERIFY(server.setFileTime(now.addSecs(-3600), QFileDevice::FileModificationTime));
        server.close();

        ConflictDialog dialog;
        // The tags belong to the name. The heading must show them literally, hence the check for
        // plain text below.
        dialog.setBaseFilename(QStringLiteral("<b>b.txt</b>"));
        dialog.setLocalVersionFilename(path(conflictName(QStringLiteral("b"))));
        dialog.setRemoteVersionFilename(path(QStringLiteral("b.txt")));

        auto *message = Test::child<QLabel>(dialog, "conflictMessage");
        QCOMPARE(message->text(), QStringLiteral("Conflicting versions of <b>b.txt</b>."));
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(Test::child<QLabel>(dialog, "remoteVersionSize")->text(), QStringLiteral("2.93 KiB"));
        // The newer version's time is bold.
        dialog.ensurePolished();
        // The dialog is never shown here, so the labels have to be polished by hand before font()
        // reflects the style sheet.
        for (auto *label : dialog.findChildren<QLabel *>()) {
            label->ensurePolished();
        }
        QCOMPARE(Test::child<QLabel>(dialog, "localVersionMtime")->font().weight(), QFont::Bold);
        QCOMPARE(Test::child<QLabel>(dialog, "remoteVersionMtime")->font().weight(), QFont::Normal);
        const QString localUrl = QUrl::fromLocalFile(path(conflictName(QStringLiteral("b")))).toString();
        // The link is built as HTML, so the URL is escaped inside the attribute.
        QCOMPARE(Test::child<QLabel>(dialog, "localVersionLink")->text(),
                 QStringLiteral("<a href=\"%1\">Open local version</a>").arg(localUrl.toHtmlEscaped()));
        QVERIFY(!Test::child<QToolButton>(dialog, "remoteVersionButton")->icon().isNull());
        // The heading stays one and a half times the labels' size under the dialog's style sheet.
        QCOMPARE(message->font().pixelSize(), 24);

        // The recorder is shared by the whole class; without this, links from an earlier test
        // would be counted too.
        _recorder.urls.clear();
        Test::child<QToolButton>(dialog, "remoteVersionButton")->click();
        QCOMPARE(_recorder.urls, QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("b.txt")))});
    }

    // The versions' times read as the user writes dates, not as "Wed Dec 16 23:06:21 2026".
    void testDialogDatesInTheUserLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("local");
        // The seconds of the file times written below, 21 and 9, are dropped in both formats.
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "16.12.26 23:06" << "17.12.26 08:05";
        QTest::newRow("British") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "16/12/2026 23:06"
                                 << "17/12/2026 08:05";
    }

    void testDialogDatesInTheUserLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, server);
        QFETCH(QString, local);
        QVERIFY(Test::writeFile(_dir.path(), QStringLiteral("été.txt"), "server",
                                QDateTime(QDate(2026, 12, 16), QTime(23, 6, 21))));
        QVERIFY(Test::writeFile(_dir.path(), conflictName(QStringLiteral("été")), "local",
                                QDateTime(QDate(2026, 12, 17), QTime(8, 5, 9))));
        ConflictDialog dialog;
        // Set on the dialog itself and before the file names, so the dates do not depend on the
        // locale of the machine that runs the test.
        dialog.setLocale(locale);
        dialog.setLocalVersionFilename(path(conflictName(QStringLiteral("été"))));
        dialog.setRemoteVersionFilename(path(QStringLiteral("été.txt")));
        QCOMPARE(Test::child<QLabel>(dialog, "remoteVersionMtime")->text(), server);
        QCOMPARE(Test::child<QLabel>(dialog, "localVersionMtime")->text(), local);
    }

    // The icon of the file type comes from the icon theme when it has one, else the generic image.
    void testDialogTypeIcons()
    {
        // The fixture theme replaces the desktop's own, so the result does not depend on the
        // installed icons. The folder comes from an environment variable that the test run has to
        // set.
        QIcon::setThemeSearchPaths({qEnvironmentVariable("TDC_TEST_SOURCE_DIR") + QStringLiteral("/fixtures/icontheme")});
        QIcon::setThemeName(QStringLiteral("tdcfixture"));
        QVERIFY(write(QStringLiteral("d.txt"), "text"));
        // The length is given because the data starts with a zero byte: read as a C string it
        // would be empty.
        QVERIFY(write(conflictName(QStringLiteral("d"), QStringLiteral(".bin")), QByteArray("\x00\x01\x02", 3)));
        ConflictDialog dialog;
        dialog.setLocalVersionFilename(path(conflictName(QStringLiteral("d"), QStringLiteral(".bin"))));
        dialog.setRemoteVersionFilename(path(QStringLiteral("d.txt")));
        const QIcon themed = Test::child<QToolButton>(dialog, "remoteVersionButton")->icon();
        QCOMPARE(themed.name(), QStringLiteral("text-plain"));
        // One pixel in the middle is enough to prove that the image really comes from the fixture
        // theme and not just its name.
        QCOMPARE(themed.pixmap(32).toImage().pixelColor(16, 16), QColor(0x33, 0x66, 0xcc));
        const QIcon generic = Test::child<QToolButton>(dialog, "localVersionButton")->icon();
        // An icon loaded from a file has no theme name, so the empty name shows that the fallback
        // was taken. The images are compared as well, since the name alone would not tell which
        // one it is.
        QCOMPARE(generic.name(), QString());
        QCOMPARE(generic.pixmap(128).toImage(),
                 QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")).pixmap(128).toImage());
        // The theme is set for the whole process, so its name is cleared for the tests that
        // follow.
        QIcon::setThemeName(QString());
    }

    void testDialogStaysOpenWhenDeletionRefused()
    {
        QVERIFY(write(QStringLiteral("c.txt"), "server"));
        QVERIFY(write(conflictName(QStringLiteral("c")), "local"));
        ConflictDialog dialog;
        dialog.setLocalVersionFilename(path(conflictName(QStringLiteral("c"))));
        dialog.setRemoteVersionFilename(path(QStringLiteral("c.txt")));
        // The dialog has to be visible first, otherwise the later checks of isVisible() would say
        // nothing about closing.
        dialog.show();
        // Keeping only the server version deletes the local one, the choice that brings up the
        // prompt.
        Test::child<QCheckBox>(dialog, "remoteVersionRadio")->setChecked(true);
        Prompt prompt;
        answerPrompt(QStringLiteral("No"), &prompt);
        // click() returns only after the prompt has been answered, so the state can be checked
        // right away.
        Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QVERIFY(prompt.shown);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(read(QStringLiteral("c.txt")), QByteArray("server"));
        QCOMPARE(read(conflictName(QStringLiteral("c"))), QByteArray("local"));

        // The box is still ticked after the refusal, so another click on OK asks the same question
        // again; this time the dialog closes and the local version goes.
        answerPrompt(QStringLiteral("Yes"), &prompt);
        Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!QFileInfo::exists(path(conflictName(QStringLiteral("c")))));
    }

    void testDialogStyleFollowsDarkMode()
    {
        // Sets a known start, so the switch below is a real change whatever the desktop uses.
        Test::setDarkMode(false);
        ConflictDialog dialog;
        QVERIFY(dialog.styleSheet().startsWith(QStringLiteral("QDialog {background-color: #FFFFFF; color: #000000;}")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("font-family: Segoe UI; font-size: 16px; font-weight: 400;")));
        Test::setDarkMode(true);
        // Polls, since the new style sheet may arrive only after the event loop has run.
        QTRY_VERIFY(dialog.styleSheet().startsWith(QStringLiteral("QDialog {background-color: #1E2126; color: #D6E4F5;}")));
        // The mode outlives the dialog, so it is set back to light for whatever runs next.
        Test::setDarkMode(false);
    }
};

QTEST_MAIN(TestConflictSolver)
#include "tst_conflictsolver.moc"
