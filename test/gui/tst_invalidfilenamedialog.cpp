/*
 * Runs the rename dialog against a real folder on disk and an in-process test server, and judges
 * it by its widgets, the requests the server recorded and the files left on both sides. A test
 * first calls prepare() to build matching trees, then open() to show the dialog, and, when the
 * file is held to be known to the server, checked() to wait for the permission answer. Only then
 * does it edit the name and call accept(), which works asynchronously, so results are awaited by
 * signal or by error text. Server, account and folder manager are shared by all tests, while the
 * folder, injected faults and recorded requests are dropped after each one.
 */
#include "account.h"
#include "buttonstyle.h"
#include "folder.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "invalidfilenamedialog.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
using Origin = InvalidFilenameDialog::FileOrigin;
using RejectedBy = InvalidFilenameDialog::NameRejectedBy;

// A well-formed 207 body whose only property is an etag, so the lookup succeeds while saying
// nothing about permissions. The row "no permissions value" depends on that difference from a
// failed request.
const QByteArray noPermissionsAnswer =
    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href><d:propstat><d:prop>"
    "<d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
    "</d:multistatus>";
} // namespace

// The dialog that renames a file whose name was rejected, against the test server: the
// permission check, the name validation and the rename on the server or on disk.
class TestInvalidFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Holds the test server, the account and both directory trees. It is started once and reused,
    // so whatever a test changes in it must be undone before the next one.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Made anew by prepare() and dropped by cleanup(). Dialogs get it as a raw pointer, so it has
    // to outlive them.
    std::unique_ptr<Folder> _folder;
    // Remote path of the current folder with its leading "/", remembered so that onServer() can
    // look below it.
    QString _target;

    TestServer::Server &server() { return _fixture->server.server; }

    // A folder synced to target on the server, with the file at path both on disk and, when
    // onServer, on the server.
    void prepare(const QString &target, const QString &path, bool onServer = true)
    {
        // The old folder goes first, so that no Folder object stands over directories that
        // clearTrees() is emptying. For "/" the mkpath() below finds the root already there and
        // still succeeds; for "/Docs" it creates the directory.
        _target = target;
        _folder.reset();
        QVERIFY(_fixture->clearTrees());
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + target));
        _folder = _fixture->makeFolder(_fixture->definition(QStringLiteral("docs"), target));
        QVERIFY(Test::writeFile(_fixture->localPath(), path, "local"));
        if (onServer) {
            QVERIFY(Test::writeFile(_fixture->serverRoot() + target, path, "remote"));
        }
    }

    // Builds the absolute local path from the folder's path and the relative name, as the dialog
    // expects. The defaults describe a file known to the server whose name the local system
    // refuses, which starts the permission check; LocalOnly skips it. The caller owns the dialog
    // and must let it go before _folder is reset, which a local variable in a test does.
    std::unique_ptr<InvalidFilenameDialog> open(const QString &path, Origin origin = Origin::KnownToServer,
                                                RejectedBy rejectedBy = RejectedBy::System)
    {
        auto dialog = std::make_unique<InvalidFilenameDialog>(_fixture->server.account, _folder.get(),
                                                              _folder->path() + path, origin, rejectedBy);
        dialog->show();
        return dialog;
    }

    // Finds the button by its standard role rather than its text, so it works whatever the label
    // says.
    static QPushButton *ok(const QDialog &dialog)
    {
        return Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    }
    static QString error(const QDialog &dialog) { return Test::child<QLabel>(dialog, "errorLabel")->text(); }
    static QLineEdit *edit(const QDialog &dialog) { return Test::child<QLineEdit>(dialog, "filenameLineEdit"); }

    // Waits until the permission check has ended (the "checking" text is gone).
    static bool checked(const QDialog &dialog)
    {
        // Polls while running the event loop and gives up with false after 10 seconds. It relies
        // on the dialog showing this text before open() returns, as form() verifies; were it set
        // later, the wait would end at once. The text must match exactly, including the single "…"
        // character.
        return QTest::qWaitFor([&] { return error(dialog) != QStringLiteral("Checking rename permissions …"); }, 10000);
    }

    // Looks at the server's storage directly, without a request that would show up in the recorded
    // ones. With target "/Docs" the path ends in "/Docs/sub/report.txt"; with "/" it contains a
    // doubled slash, which the file system treats as one.
    bool onServer(const QString &path) { return QFile::exists(_fixture->serverRoot() + _target + QLatin1Char('/') + path); }
    // Adds no separator, so localPath() has to end with "/".
    bool onDisk(const QString &path) { return QFile::exists(_fixture->localPath() + path); }

private slots:
    // Runs once before all tests. If it fails, Qt Test runs none of the test functions, so they
    // may take a started server for granted.
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
    }

    // Runs after each test function and after each data row, when the test's local dialog is
    // already destroyed. Clearing the requests is what lets tests compare exact counts and lists,
    // and clearing the faults keeps one row's injected error out of the next.
    void cleanup()
    {
        _folder.reset();
        server().state().clearFaults();
        server().state().clearRequests();
    }

    // By now cleanup() has dropped the last folder, so the manager goes without one; the fixture
    // lives on until the test object itself is destroyed.
    void cleanupTestCase()
    {
        _folderMan.reset();
    }

    // The form as it opens: title, size, texts and the primary rename button.
    void form()
    {
        prepare(QStringLiteral("/"), QStringLiteral("a:b.txt"));
        auto dialog = open(QStringLiteral("a:b.txt"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Invalid filename"));
        QCOMPARE(dialog->objectName(), QStringLiteral("TDC__InvalidFilenameDialog"));
        QCOMPARE(ok(*dialog)->text(), QStringLiteral("Rename file"));
        // No event loop has run since open(), so the server's answer cannot have been handled yet.
        // These checks therefore see the locked state, with field and button disabled, before
        // checked() lets the answer in.
        QVERIFY(!ok(*dialog)->isEnabled());
        QVERIFY(!edit(*dialog)->isEnabled());
        QCOMPARE(error(*dialog), QStringLiteral("Checking rename permissions …"));
        QCOMPARE(edit(*dialog)->text(), QStringLiteral("a:b.txt"));
        QCOMPARE(edit(*dialog)->placeholderText(), QStringLiteral("New filename"));
        QCOMPARE(Test::child<QLabel>(*dialog, "descriptionLabel")->text(),
                 QStringLiteral("The file \"a:b.txt\" could not be synced because the name contains characters which "
                                "are not allowed on this system."));
        QCOMPARE(Test::child<QLabel>(*dialog, "explanationLabel")->text(),
                 QStringLiteral("The following characters are not allowed on the system: \\ / : ? * \"  < > | "
                                "leading/trailing spaces"));
        QVERIFY(checked(*dialog));
        QVERIFY(ok(*dialog)->isEnabled());
        QCOMPARE(ok(*dialog)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        QVERIFY(dialog->styleSheet().startsWith(QStringLiteral("QDialog {background-color: ")));
    }

    void serverExplanation_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QString>("explanation");

        QTest::newRow("nothing forbidden") << QVariantMap{} << QString();
        // The expected lines run characters, basenames, filenames, extensions. That is not the key
        // order of a QVariantMap, which sorts extensions ahead of filenames, so the dialog has to
        // fix the order itself.
        QTest::newRow("all four") << QVariantMap{{QStringLiteral("forbidden_filename_characters"), QStringList{"<", ">"}},
                                                 {QStringLiteral("forbidden_filename_basenames"), QStringList{"con"}},
                                                 {QStringLiteral("forbidden_filenames"), QStringList{".htaccess"}},
                                                 {QStringLiteral("forbidden_filename_extensions"),
                                                  QStringList{".part", ".filepart"}}}
                                  << QStringLiteral("The following characters are not allowed: < >\n"
                                                    "The following basenames are not allowed: con\n"
                                                    "The following filenames are not allowed: .htaccess\n"
                                                    "The following file extensions are not allowed: .part .filepart");
        // Lists that are absent must leave neither an empty line nor a heading behind.
        QTest::newRow("extensions only") << QVariantMap{{QStringLiteral("forbidden_filename_extensions"),
                                                         QStringList{".part"}}}
                                         << QStringLiteral("The following file extensions are not allowed: .part");
    }

    // A name the server rejects is explained by the server's forbidden-name lists.
    void serverExplanation()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QString, explanation);
        prepare(QStringLiteral("/"), QStringLiteral("new.part"), false);
        auto account = _fixture->server.account;
        // The account is shared, so its capabilities are replaced only while the dialog opens.
        // They are put back before the first QCOMPARE because a failing one returns from the test
        // at once and would leave the changed lists to later tests. The dialog must therefore have
        // composed its explanation by the time open() returns.
        const auto saved = server().state().capabilities().toVariantMap();
        account->setCapabilities({{QStringLiteral("files"), files}});
        auto dialog = open(QStringLiteral("new.part"), Origin::LocalOnly, RejectedBy::Server);
        account->setCapabilities(saved);
        QCOMPARE(Test::child<QLabel>(*dialog, "descriptionLabel")->text(),
                 QStringLiteral("The file \"new.part\" could not be synced because the name contains characters which "
                                "are not allowed on the server."));
        QCOMPARE(Test::child<QLabel>(*dialog, "explanationLabel")->text(), explanation);
        // A local-only file asks nothing of the server and may be renamed at once.
        QVERIFY(ok(*dialog)->isEnabled());
        QVERIFY(Test::requestsOf(server(), "PROPFIND").isEmpty());
    }

    // A row sets either letters or a status. With letters the server answers from its own metadata
    // and the status of 0 goes unused; without them the status is injected as the answer.
    void permissions_data()
    {
        QTest::addColumn<QString>("letters"); // empty: answer by status
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("message");

        QTest::newRow("rename and move") << "RGDNVW" << 0 << true << QString();
        QTest::newRow("neither rename nor move")
            << "RGDW" << 0 << false
            << "You don't have the permission to rename this file. Please ask the author of the file to rename it.";
        // N without V is refused just like having neither, which shows that one of the two letters
        // is not enough.
        QTest::newRow("rename without move")
            << "RGDNW" << 0 << false
            << "You don't have the permission to rename this file. Please ask the author of the file to rename it.";
        QTest::newRow("no permissions value") << "" << 207 << true << QString();
        QTest::newRow("not on the server") << "" << 404 << true << QString();
        QTest::newRow("server error") << "" << 500 << false << "Failed to fetch permissions with error 500";
    }

    // The permission check asks for the file below the folder's remote path, with a "/" between
    // them; only both N and V, no value, or a 404 allow renaming.
    void permissions()
    {
        QFETCH(QString, letters);
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, message);
        prepare(QStringLiteral("/Docs"), QStringLiteral("sub/a?.txt"));
        // Permission letters are stored on the file's metadata, addressed by path segments, and
        // travel through the server's normal PROPFIND. The other branch replaces the answer to any
        // PROPFIND, and only status 207 needs a body to parse. Both must be set before open(),
        // which sends the request.
        if (!letters.isEmpty()) {
            server().state().files(QStringLiteral("alice"))->updateMetadata(
                {QStringLiteral("Docs"), QStringLiteral("sub"), QStringLiteral("a?.txt")},
                [letters](auto &meta) { meta.permissions = letters; });
        } else {
            Test::answer(server(), "PROPFIND", QStringLiteral("*"), status, status == 207 ? noPermissionsAnswer : "",
                         {{"Content-Type", "application/xml; charset=utf-8"}});
        }
        auto dialog = open(QStringLiteral("sub/a?.txt"));
        QVERIFY(checked(*dialog));
        // Comparing the whole list also proves that a single PROPFIND was sent. The "?" belongs to
        // the file name: unescaped in a URL it would begin the query and cut the path to "sub/a".
        QCOMPARE(Test::requestPaths(server(), "PROPFIND"),
                 QStringList{QStringLiteral("/remote.php/dav/files/alice/Docs/sub/a?.txt")});
        // Taking the first request is possible because the comparison above has established that
        // there is one.
        const QByteArray body = Test::requestsOf(server(), "PROPFIND").first().body;
        QVERIFY(body.contains("permissions") && body.contains("is-mount-root"));
        QCOMPARE(ok(*dialog)->isEnabled(), allowed);
        QCOMPARE(edit(*dialog)->isEnabled(), allowed);
        QCOMPARE(error(*dialog), message);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");

        QTest::newRow("new name") << "b.txt" << true << "";
        QTest::newRow("colon") << "a:b" << false << "Filename contains illegal characters: :";
        // The second "<" in "a<b>c<|" adds nothing to the message: three distinct characters are
        // listed, not four.
        QTest::newRow("each character once") << "a<b>c<|" << false << "Filename contains illegal characters: < > |";
        QTest::newRow("all nine") << "\\/:?*\"<>|" << false
                                  << "Filename contains illegal characters: \\ / : ? * \" < > |";
        // The full stop blocks the name although it is none of the nine characters, so the list in
        // the message stays empty and the text ends after the colon and blank.
        QTest::newRow("trailing full stop") << "name." << false << "Filename contains illegal characters: ";
        // A "/" is refused even when it comes from the file's own directory, so the field accepts
        // a bare name and not a path.
        QTest::newRow("the old name with its directory") << "sub/plain.txt" << false
                                                         << "Filename contains illegal characters: /";
        QTest::newRow("the bare old name differs from the old name") << "plain.txt" << true << "";
        // Blanks at the ends only warn and leave the button enabled, since they are trimmed when
        // the rename is made; renameOnServer() shows that.
        QTest::newRow("leading blank") << " b.txt" << true << "Filename contains leading spaces.";
        QTest::newRow("trailing blank") << "b.txt " << true << "Filename contains trailing spaces.";
        // The colon still disables the button, but the message about the blanks takes precedence
        // over the one about illegal characters.
        QTest::newRow("both blanks with a colon") << " a:b " << false
                                                  << "Filename contains leading and trailing spaces.";
    }

    // LocalOnly skips the permission check, so the field can be edited straight away and each
    // result is there as soon as setText() returns, without waiting.
    void validation()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        prepare(QStringLiteral("/"), QStringLiteral("sub/plain.txt"), false);
        auto dialog = open(QStringLiteral("sub/plain.txt"), Origin::LocalOnly);
        // QLineEdit emits textChanged only when the text really differs. Emptying the field first
        // makes the next setText() a change even if the field already held that row's text.
        edit(*dialog)->clear();
        edit(*dialog)->setText(text);
        QCOMPARE(ok(*dialog)->isEnabled(), valid);
        QCOMPARE(error(*dialog), message);
        QCOMPARE(ok(*dialog)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
    }

    // The old name at once reports its blanks when renaming is allowed.
    void blanksOfTheFileName()
    {
        prepare(QStringLiteral("/"), QStringLiteral(" lead.txt"), false);
        auto dialog = open(QStringLiteral(" lead.txt"), Origin::LocalOnly);
        // Nothing has been typed: the warning comes from the name the dialog was opened with.
        QCOMPARE(error(*dialog), QStringLiteral("Filename contains leading spaces."));
        QVERIFY(ok(*dialog)->isEnabled());
    }

    // A file on the server is moved there, below a folder synced to "/Docs", without replacing
    // anything; the dialog closes accepted.
    void renameOnServer()
    {
        prepare(QStringLiteral("/Docs"), QStringLiteral("sub/re:port.txt"));
        auto dialog = open(QStringLiteral("sub/re:port.txt"));
        QVERIFY(checked(*dialog));
        // The spy is attached before accept(). Its wait() counts only signals that arrive after
        // the wait begins, so the test also relies on accept() returning before the dialog closes,
        // while the requests are still under way.
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        // Blanks on both sides are typed on purpose; the Destination checked below ends in
        // "report.txt", so they were trimmed before the request.
        edit(*dialog)->setText(QStringLiteral("  report.txt "));
        dialog->accept();
        QVERIFY(accepted.wait(10000));
        const auto moves = Test::requestsOf(server(), "MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().path, QStringLiteral("/remote.php/dav/files/alice/Docs/sub/re:port.txt"));
        // The header is percent-encoded on the wire and is decoded before comparing. It carries
        // the full remote path, including the folder's "/Docs" and the unchanged directory "sub".
        QCOMPARE(QUrl::fromPercentEncoding(moves.first().headers.value("Destination")),
                 QStringLiteral("/remote.php/dav/files/alice/Docs/sub/report.txt"));
        // "F" tells a WebDAV server to fail with 412 instead of replacing an existing target. It
        // guards against a file that appears after the name was checked, the case of the row "name
        // taken meanwhile" in refusals().
        QCOMPARE(moves.first().headers.value("Overwrite"), QByteArray("F"));
        QVERIFY(onServer(QStringLiteral("sub/report.txt")));
        QVERIFY(!onServer(QStringLiteral("sub/re:port.txt")));
        // The server branch leaves the local file alone, so the old name is still on disk when the
        // dialog closes.
        QVERIFY(onDisk(QStringLiteral("sub/re:port.txt")));
    }

    // A file only on disk is renamed there; the server paths asked about join the folder's
    // remote path and the name with one "/".
    void renameLocally()
    {
        // The file is missing on the server although open() passes KnownToServer by default. The
        // permission check thus gets a 404, which allows renaming, and the later lookup of the old
        // name leads to the rename on disk.
        prepare(QStringLiteral("/Docs"), QStringLiteral("lo|cal.txt"), false);
        auto dialog = open(QStringLiteral("lo|cal.txt"));
        QVERIFY(checked(*dialog));
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        edit(*dialog)->setText(QStringLiteral("local.txt"));
        dialog->accept();
        QVERIFY(accepted.wait(10000));
        QVERIFY(onDisk(QStringLiteral("local.txt")));
        QVERIFY(!onDisk(QStringLiteral("lo|cal.txt")));
        QVERIFY(Test::requestsOf(server(), "MOVE").isEmpty());
        // The order tells the steps: the old name for permissions, the new name to see that it is
        // free, then the old name again to choose between server and disk. The last two come from
        // accept(), and a 404 for the old name is what selects the disk.
        QCOMPARE(Test::requestPaths(server(), "PROPFIND"),
                 (QStringList{QStringLiteral("/remote.php/dav/files/alice/Docs/lo|cal.txt"),
                              QStringLiteral("/remote.php/dav/files/alice/Docs/local.txt"),
                              QStringLiteral("/remote.php/dav/files/alice/Docs/lo|cal.txt")}));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("failing"); // the request glob answered 500, or empty
        // These cells are written as QByteArray in the rows below because Qt Test stores a plain
        // string literal as a QString, which would not match the column's type.
        QTest::addColumn<QByteArray>("failingMethod");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("message");

        const QString connection = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        const QString exists = QStringLiteral("Cannot rename file because a file with the same name does already exist "
                                              "on the server. Please pick another name.");
        // No fault is injected here; the refusal comes from a real b.txt on the server, found
        // before any MOVE.
        QTest::newRow("name taken") << QString() << QByteArray() << 0 << true << exists;
        // The glob matches the new name but not "a?.txt", so only the check for a free name fails.
        QTest::newRow("checking the new name fails") << QStringLiteral("*/b.txt") << QByteArray("PROPFIND") << 500
                                                     << false << connection;
        QTest::newRow("move fails") << QStringLiteral("*") << QByteArray("MOVE") << 500 << false << connection;
        // The lookup finds b.txt free, then the MOVE is answered with 412. It has to end in the
        // same message as a name found taken beforehand.
        QTest::newRow("name taken meanwhile") << QStringLiteral("*") << QByteArray("MOVE") << 412 << false << exists;
    }

    // Nothing is renamed or replaced when the server's answer does not allow it; the dialog
    // stays open with the reason.
    void refusals()
    {
        QFETCH(QString, failing);
        QFETCH(QByteArray, failingMethod);
        QFETCH(int, status);
        QFETCH(bool, targetExists);
        QFETCH(QString, message);
        prepare(QStringLiteral("/"), QStringLiteral("a?.txt"));
        if (targetExists) {
            // Written straight below the server root, which is the folder's remote directory
            // because the target is "/".
            QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("b.txt"), "keep"));
        }
        auto dialog = open(QStringLiteral("a?.txt"));
        QVERIFY(checked(*dialog));
        // The fault is set only after the permission check has ended. Set earlier, a PROPFIND
        // fault could hit that check instead of the step under test.
        if (!failing.isEmpty()) {
            Test::answer(server(), failingMethod, failing, status, "");
        }
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        edit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        // A refused rename emits no accepted signal to wait for, so the error text marks the end
        // of the attempt. The checks after it are meaningful only once it has appeared.
        QVERIFY(QTest::qWaitFor([&] { return error(*dialog) == message; }, 10000));
        QVERIFY(accepted.isEmpty());
        QVERIFY(dialog->isVisible());
        QVERIFY(onServer(QStringLiteral("a?.txt")));
        QVERIFY(onDisk(QStringLiteral("a?.txt")));
        QVERIFY(!onDisk(QStringLiteral("b.txt")));
        // Picks out the two rows where the name is taken. There the button must be disabled, as
        // the same name would be refused again; for connection failures the test asserts nothing
        // about it.
        if (message.startsWith(QLatin1String("Cannot"))) {
            QVERIFY(!ok(*dialog)->isEnabled());
        }
    }

    // A failed look-up of the old name is no reason to rename on disk instead.
    void oldNameLookupFails()
    {
        prepare(QStringLiteral("/"), QStringLiteral("a?.txt"));
        auto dialog = open(QStringLiteral("a?.txt"));
        QVERIFY(checked(*dialog));
        // Set after the permission check, which asks for the same path. The lookup of b.txt does
        // not match and still finds the name free, so only the second question about the old name
        // fails. A 503 leaves open whether the file exists on the server, whereas a 404 would have
        // led to a rename on disk.
        Test::answer(server(), "PROPFIND", QStringLiteral("*/a?.txt"), 503, "");
        edit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        QVERIFY(QTest::qWaitFor(
            [&] { return error(*dialog).startsWith(QStringLiteral("Could not rename file. Please make sure")); }, 10000));
        QVERIFY(onDisk(QStringLiteral("a?.txt")));
        QVERIFY(!onDisk(QStringLiteral("b.txt")));
        QVERIFY(Test::requestsOf(server(), "MOVE").isEmpty());
    }

    // The dialog offers no control for keeping the name; the slot reports the file.
    void keepingTheName()
    {
        prepare(QStringLiteral("/"), QStringLiteral("a?.txt"), false);
        auto dialog = open(QStringLiteral("a?.txt"), Origin::LocalOnly);
        QSignalSpy kept(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName);
        // The slot is called by name through the meta-object system, so renaming it breaks this
        // test at run time and not when compiling. In the same thread the call is direct, and the
        // signal can be counted right after it.
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "useInvalidName"));
        QCOMPARE(kept.size(), 1);
        // The signal carries the absolute local path, not the relative name shown in the field.
        QCOMPARE(kept.first().first().toString(), _folder->path() + QStringLiteral("a?.txt"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestInvalidFilenameDialog)
#include "tst_invalidfilenamedialog.moc"
