// The case-clash rename dialog over a folder of the test server's user: the typed name is
// checked locally, and an accepted one renames the file on the server.
#include "caseclashfilenamedialog.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "illegalcharacters.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

// Each test plants a name clash between the test server and a local sync folder, opens the rename
// dialog on it and drives the dialog through its child widgets, found by object name. The fixture
// with its server runs for the whole class, while _folder is made anew before each test and
// dropped after it. prepareClash() has to run before openDialog(), because the dialog is built
// with the path of the copy that it returns. The rename tests then compare what the dialog signals
// with the files left on the server and on disk.
class TestCaseClashFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::FolderFixture _fixture;
    std::unique_ptr<Folder> _folder;

    TestServer::Server &server() { return _fixture.server.server; }

    // The server holds path; locally its name is taken by a file that differs only in case,
    // and the server file lies beside it as a case-clash copy. Returns the copy's path.
    QString prepareClash(const QString &path)
    {
        // "Docs/File.txt" gives the folder part "Docs/" and the name "File.txt"; "Report.txt"
        // gives an empty folder part. Only the name is lowercased below, so the clash stays inside
        // one folder.
        const QString dir = path.contains(u'/') ? path.section(u'/', 0, -2) + QLatin1Char('/') : QString();
        const QString name = path.section(u'/', -1);
        const QString copy = Utility::makeCaseClashConflictFileName(path, QDateTime::currentDateTime());
        // The folder may sync a subfolder of the server, so its remote path is part of the root:
        // with the target "/Remote" the server file lands below Remote.
        const QString remoteRoot = _fixture.serverRoot() + _folder->remotePathTrailingSlash();
        // The name needs at least one capital letter, otherwise the lowercased local file would
        // have the very same name. The first write that fails ends the chain, and the callers take
        // the empty string as failure.
        if (!Test::writeFile(remoteRoot, path, "server file") || !Test::writeFile(_folder->path(), dir + name.toLower(), "local")
            || !Test::writeFile(_folder->path(), copy, "server file")) {
            return {};
        }
        return _folder->path() + copy;
    }

    std::unique_ptr<CaseClashFilenameDialog> openDialog(const QString &path, const QString &copy)
    {
        // The dialog gets a plain pointer to the folder. Callers keep the dialog in a local
        // variable, so it is gone before cleanup() resets _folder.
        auto dialog = std::make_unique<CaseClashFilenameDialog>(_fixture.server.account, _folder.get(),
                                                                _folder->path() + path, copy);
        auto *edit = Test::child<QLineEdit>(*dialog, "filenameLineEdit");
        // The name can be edited only after the dialog has enabled the field, so the event loop
        // runs here for up to 20 seconds. A null return means that this never happened.
        if (!QTest::qWaitFor([edit] { return edit->isEnabled(); }, 20000)) {
            return {};
        }
        return dialog;
    }

    // Finds the button by its standard role, since the dialog gives it a text of its own.
    static QPushButton *ok(const QDialog &dialog)
    {
        return Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
    }

    void init()
    {
        // Runs before each data row too, so the files of one row cannot clash with those of the
        // next.
        QVERIFY(_fixture.clearTrees());
        _folder = _fixture.makeFolder(_fixture.definition());
    }

    void cleanup() { _folder.reset(); }

    void testJoinIllegalCharacters()
    {
        // The search reports each occurrence in the order typed, so the colon comes twice; joining
        // drops the repeat and leaves ": ?".
        QCOMPARE(illegalCharactersIn(QStringLiteral("a:b:c?.txt")), (QList<QChar>{u':', u':', u'?'}));
        QCOMPARE(joinIllegalCharacters(illegalCharactersIn(QStringLiteral("a:b:c?.txt"))), QStringLiteral(": ?"));
        QCOMPARE(joinIllegalCharacters(illegalCharactersIn(QStringLiteral("\\/:?*\"<>|"))),
                 QStringLiteral("\\ / : ? * \" < > |"));
        QCOMPARE(joinIllegalCharacters({}), QString());
    }

    void testValidation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        QTest::newRow("illegal characters") << "a:b:c?.txt" << "Filename contains illegal characters: : ?" << false;
        // The final dot is refused with the message for illegal characters, but no character
        // follows the colon.
        QTest::newRow("ends with a dot") << "name." << "Filename contains illegal characters: " << false;
        // Blanks around the name only warn and leave OK enabled, because the rename trims them:
        // testRename() types " name.txt " and gets "/name.txt".
        QTest::newRow("blanks around") << " name.txt " << "Filename contains leading and trailing spaces." << true;
        QTest::newRow("leading blank") << " name.txt" << "Filename contains leading spaces." << true;
        QTest::newRow("trailing blank") << "name.txt " << "Filename contains trailing spaces." << true;
        // The unchanged name is no error, yet there is nothing to rename, so OK stays disabled.
        QTest::newRow("unchanged") << "Report.txt" << "" << false;
        QTest::newRow("new name") << "Report-2.txt" << "" << true;
    }

    void testValidation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        const QString copy = prepareClash(QStringLiteral("Report.txt"));
        QVERIFY(!copy.isEmpty());
        auto dialog = openDialog(QStringLiteral("Report.txt"), copy);
        QVERIFY(dialog);
        // QLineEdit signals a text change only when the text differs. The field starts with
        // "Report.txt", so without this detour the "unchanged" row would trigger no check at all.
        Test::child<QLineEdit>(*dialog, "filenameLineEdit")->setText(QStringLiteral("x"));
        Test::child<QLineEdit>(*dialog, "filenameLineEdit")->setText(typed);
        QCOMPARE(Test::child<QLabel>(*dialog, "errorLabel")->text(), error);
        QCOMPARE(ok(*dialog)->isEnabled(), okEnabled);
        QCOMPARE(ok(*dialog)->text(), QStringLiteral("Rename file"));
        QCOMPARE(ok(*dialog)->property("buttonStyle").toInt(), 0);
    }

    void testFormShowsBothFiles()
    {
        const QString copy = prepareClash(QStringLiteral("Report.txt"));
        QVERIFY(!copy.isEmpty());
        // A file of a subfolder that differs only in case is no clash of this folder.
        QVERIFY(Test::writeFile(_folder->path(), QStringLiteral("Sub/REPORT.txt"), "other"));
        auto dialog = openDialog(QStringLiteral("Report.txt"), copy);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Case Clash Conflict"));
        QCOMPARE(Test::child<QLabel>(*dialog, "descriptionLabel")->text(),
                 QStringLiteral("The file \"Report.txt\" could not be synced because of a case clash conflict with an "
                                "existing file on this system."));
        QCOMPARE(Test::child<QLabel>(*dialog, "explanationLabel")->text(),
                 QStringLiteral("%1 does not support equal file names with only letter casing differences.")
                     .arg(QSysInfo::prettyProductName()));
        // This is the lowercased file from prepareClash(), not the "REPORT.txt" written to Sub.
        QCOMPARE(Test::child<QLabel>(*dialog, "localVersionFilename")->text(), QStringLiteral("report.txt"));
        QCOMPARE(Test::child<QLabel>(*dialog, "remoteVersionFilename")->text(), QStringLiteral("Report.txt"));
        // The length of "server file", the content that prepareClash() writes.
        QCOMPARE(Test::child<QLabel>(*dialog, "remoteVersionSize")->text(), QStringLiteral("11 bytes"));
        // The whole name is selected, extension included, so typing replaces it at once.
        QCOMPARE(Test::child<QLineEdit>(*dialog, "filenameLineEdit")->selectedText(), QStringLiteral("Report.txt"));
    }

    void testCaseClashConflictFileLooksInOwnFolderOnly()
    {
        const QString root = _folder->path();
        QVERIFY(Test::writeFile(root, QStringLiteral("Sub/report.txt"), "x"));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("Report.txt")), QString());
        // A folder whose name differs only in case is no clash either. It stays in place for the
        // last check, which must still pick the file beside it; this needs a file system that
        // tells case apart.
        QVERIFY(QDir(root).mkdir(QStringLiteral("REPORT.TXT")));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("Report.txt")), QString());
        QVERIFY(Test::writeFile(root, QStringLiteral("report.TXT"), "x"));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("Report.txt")),
                 root + QStringLiteral("report.TXT"));
    }

    void testRename_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("renamed");
        QTest::newRow("root, blanks trimmed") << "/" << "Report.txt" << " name.txt " << "/name.txt";
        QTest::newRow("subfolder") << "/" << "Docs/File.txt" << "File2.txt" << "/Docs/File2.txt";
        // The signal carries the path from the server's root, so the folder's remote path
        // "/Remote" comes before "Docs/File2.txt".
        QTest::newRow("folder below the root") << "/Remote" << "Docs/File.txt" << "File2.txt" << "/Remote/Docs/File2.txt";
    }

    void testRename()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFETCH(QString, typed);
        QFETCH(QString, renamed);
        // Assigning alone would not do: makeFolder() would run while the old folder still lives,
        // since the pointer lets go of it only when it takes the new one.
        _folder.reset(); // one folder at a time on the journal
        _folder = _fixture.makeFolder(_fixture.definition(QStringLiteral("docs"), target));
        const QString copy = prepareClash(path);
        QVERIFY(!copy.isEmpty());
        auto dialog = openDialog(path, copy);
        QVERIFY(dialog);
        QSignalSpy renamedSpy(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        Test::child<QLineEdit>(*dialog, "filenameLineEdit")->setText(typed);
        ok(*dialog)->click();
        // wait() counts only signals that arrive while it runs, so the rename has to finish after
        // click() has returned.
        QVERIFY(renamedSpy.wait(20000));
        QCOMPARE(renamedSpy.first().first().toString(), renamed);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(QFileInfo::exists(_fixture.serverRoot() + renamed));
        // For the target "/" this path holds a double slash, which the file system reads as one.
        QVERIFY(!QFileInfo::exists(_fixture.serverRoot() + target + QLatin1Char('/') + path));
        QVERIFY(!QFileInfo::exists(copy));
    }

    void testRenameRefused()
    {
        const QString copy = prepareClash(QStringLiteral("Report.txt"));
        QVERIFY(!copy.isEmpty());
        // Changed before the dialog is built, so whatever it asks the server about the file
        // already meets the permissions that refuse a rename.
        server().state().files(QStringLiteral("alice"))->updateMetadata({QStringLiteral("Report.txt")},
                                                                      [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDW"); });
        // Built directly because openDialog() waits for the name field to be enabled. Here it
        // stays disabled, so that wait would run out and return null.
        CaseClashFilenameDialog dialog(_fixture.server.account, _folder.get(), _folder->path() + QStringLiteral("Report.txt"), copy);
        auto *buttons = Test::child<QDialogButtonBox>(dialog, "buttonBox");
        // The No button is missing until the dialog learns of the refusal, so its appearance marks
        // the moment when the other widgets can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(buttons->button(QDialogButtonBox::No), 20000);
        QCOMPARE(Test::child<QLabel>(dialog, "errorLabel")->text(),
                 QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
        QVERIFY(!Test::child<QLineEdit>(dialog, "filenameLineEdit")->isEnabled());
        QVERIFY(ok(dialog)->isEnabled());
        dialog.show();
        buttons->button(QDialogButtonBox::No)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Turning the rename down leaves the clash copy on disk.
        QVERIFY(QFileInfo::exists(copy));
    }
};

QTEST_MAIN(TestCaseClashFilenameDialog)
#include "tst_caseclashfilenamedialog.moc"
