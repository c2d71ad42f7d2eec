// A synced file's details window, the conflict dialog and the case-clash dialog on real windows,
// tried as a new user would, for review. Run under a virtual X server by
// scripts/gui-filedetails-shots.sh; it stands in for the tray's and the activity list's actions
// until they offer them.
//
// Usage: gui_filedetails_shots <screenshot folder>
// The mouse and keyboard come from xdotool, the screenshots from ImageMagick's import:
// - filedetails-window.png: the details of a file that another user locked on the server and
//   tagged five times, opened as the tray opens it: name, size, age, "Locked by", three tags, "+2";
// - filedetails-tooltip.png: the same window with the mouse over "+2" and its tool tip;
// - conflict-dialog.png, conflict-prompt.png: a file edited on both sides, after its sync: the
//   dialog with both versions, then the deletion prompt after "Server version" and OK;
// - caseclash-dialog.png: the case-clash dialog of the server file Report.txt, with the new name
//   typed, before "Rename file";
// - sharing-tab.png: the sharing tab of the synced folder Docs: the search field, the
//   "Link share" placeholder and the internal link; sharing-search.png: "bo" typed, Bob offered
//   by the server; sharing-shared.png: after Down and Return, Bob's share with his avatar (and on
//   the server); sharing-details.png: the options of Bob's share.
// Every step checks what it did; the first failure ends the run with exit status 1.

#include "account.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "filedetails.h"
#include "folderfixture.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "shotsupport.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "testutils.h"
#include "utility.h"
#include "windowwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace TDC;

namespace {
using namespace Test::Shots;

// A check box reacts to its box and its text only, not to the rest of its width.
void clickCheckBox(QCheckBox *box)
{
    moveMouseTo(box->mapToGlobal(QPoint(8, box->height() / 2)), true);
}

QString readServer(const Test::FolderFixture &fixture, const QString &name)
{
    return QString::fromUtf8(Test::readFile(fixture.serverRoot(), name));
}

void fileDetailsWindow(Test::FolderFixture &fixture, Folder &folder)
{
    const QString path = folder.path() + QStringLiteral("Plan.odt");
    SyncJournalFileRecord record;
    check(folder.journalDb()->getFileRecord(QStringLiteral("Plan.odt"), &record) && record._lockstate._locked,
          QStringLiteral("the sync did not record the server's lock of Plan.odt"));

    Systray::instance()->createFileDetailsDialog(path);
    QQuickWindow *window = Systray::instance()->fileDetailsWindow(path);
    check(window, QStringLiteral("no file details window"));
    window->setPosition(40, 40);
    check(QTest::qWaitForWindowExposed(window, Test::windowWaitMs), QStringLiteral("the file details window was not shown"));
    auto *root = window->contentItem();
    waitFor([root] { return Test::visibleNamed(root, QStringLiteral("fileTag")).size() == 3; }, QStringLiteral("three tags"));
    const auto overflow = Test::visibleNamed(root, QStringLiteral("overflowTag"));
    check(overflow.size() == 1 && overflow.first()->property("text").toString() == QLatin1String("+2"),
          QStringLiteral("no \"+2\" tag"));
    const auto lock = Test::visibleNamed(root, QStringLiteral("lockText"));
    check(lock.size() == 1 && lock.first()->property("text").toString().startsWith(QLatin1String("Locked by Bob")),
          QStringLiteral("no lock text"));
    screenshot(QStringLiteral("filedetails-window.png"));

    auto *tag = overflow.first();
    moveMouseTo(window->mapToGlobal(tag->mapToScene(QPointF(tag->width() / 2, tag->height() / 2)).toPoint()), false);
    auto *toolTip = tag->findChild<QObject *>(QStringLiteral("overflowToolTip"));
    waitFor([toolTip] { return toolTip && toolTip->property("visible").toBool(); }, QStringLiteral("the tool tip"));
    check(toolTip->property("text").toString() == QLatin1String("urgent, archived"),
          QStringLiteral("the tool tip does not list the other tags"));
    screenshot(QStringLiteral("filedetails-tooltip.png"));
    window->close();
}

void conflictDialog(Test::FolderFixture &fixture, Folder &folder)
{
    check(Test::writeFile(folder.path(), QStringLiteral("notes.txt"), "my local edit\n",
                          QDateTime::currentDateTime().addSecs(60))
              && Test::writeFile(fixture.serverRoot(), QStringLiteral("notes.txt"), "the server's edit\n"),
          QStringLiteral("cannot edit notes.txt"));
    check(Test::FolderFixture::runSync(folder), QStringLiteral("the second sync did not finish"));
    QString conflict;
    for (const auto &name : QDir(folder.path()).entryList(QDir::Files)) {
        if (Utility::isConflictFile(name)) {
            conflict = name;
        }
    }
    check(!conflict.isEmpty(), QStringLiteral("the sync left no conflict copy"));

    // As the socket API fills it: the base name from the journal, both absolute paths.
    const QString base = QString::fromUtf8(folder.journalDb()->conflictFileBaseName(conflict.toUtf8()));
    check(base == QLatin1String("notes.txt"), QStringLiteral("the journal does not know the conflict's base name"));
    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(base).fileName());
    dialog.setLocalVersionFilename(folder.path() + conflict);
    dialog.setRemoteVersionFilename(folder.path() + base);
    showAt(&dialog, 40, 40);
    screenshot(QStringLiteral("conflict-dialog.png"));

    clickCheckBox(Test::child<QCheckBox>(dialog, "remoteVersionRadio"));
    auto *ok = Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    waitFor([ok] { return ok->isEnabled() && ok->text() == QLatin1String("Keep server version"); },
            QStringLiteral("\"Keep server version\""));
    bool answered = false;
    whenReady([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }, [&answered] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        check(box->windowTitle() == QLatin1String("Confirm deletion"), QStringLiteral("no deletion prompt"));
        screenshot(QStringLiteral("conflict-prompt.png"));
        click(box->button(QMessageBox::Yes));
        answered = true;
    });
    click(ok);
    waitFor([&] { return answered && !dialog.isVisible(); }, QStringLiteral("the dialog to close"));
    check(dialog.result() == QDialog::Accepted, QStringLiteral("the dialog was not accepted"));
    check(!QFileInfo::exists(folder.path() + conflict), QStringLiteral("the conflict copy is still there"));
    check(Test::readFile(folder.path(), base) == "the server's edit\n"
              && readServer(fixture, base) == QLatin1String("the server's edit\n"),
          QStringLiteral("the server's content was not kept"));
}

void caseClashDialog(Test::FolderFixture &fixture, Folder &folder)
{
    const QString copy = Utility::makeCaseClashConflictFileName(QStringLiteral("Report.txt"), QDateTime::currentDateTime());
    check(Test::writeFile(fixture.serverRoot(), QStringLiteral("Report.txt"), "quarterly report\n")
              && Test::writeFile(folder.path(), QStringLiteral("report.txt"), "a local report\n")
              && Test::writeFile(folder.path(), copy, "quarterly report\n"),
          QStringLiteral("cannot prepare the case clash"));
    CaseClashFilenameDialog dialog(fixture.server.account, &folder, folder.path() + QStringLiteral("Report.txt"),
                                   folder.path() + copy);
    showAt(&dialog, 40, 40);
    auto *edit = Test::child<QLineEdit>(dialog, "filenameLineEdit");
    waitFor([edit] { return edit->isEnabled(); }, QStringLiteral("the permission check"));
    click(edit);
    keys({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    keys({QStringLiteral("type"), QStringLiteral("Report-2.txt")});
    waitFor([edit] { return edit->text() == QLatin1String("Report-2.txt"); }, QStringLiteral("the typed name"));
    auto *ok = Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    check(ok->isEnabled() && ok->text() == QLatin1String("Rename file"), QStringLiteral("no \"Rename file\" button"));
    screenshot(QStringLiteral("caseclash-dialog.png"));
    click(ok);
    waitFor([&] { return !dialog.isVisible(); }, QStringLiteral("the rename"));
    check(dialog.result() == QDialog::Accepted, QStringLiteral("the rename failed"));
    check(QFileInfo::exists(fixture.serverRoot() + QStringLiteral("/Report-2.txt"))
              && !QFileInfo::exists(fixture.serverRoot() + QStringLiteral("/Report.txt")),
          QStringLiteral("the server file was not renamed"));
    check(!QFileInfo::exists(folder.path() + copy), QStringLiteral("the case-clash copy is still there"));
}

QQuickItem *visibleItem(QQuickItem *root, const QString &name)
{
    const auto items = Test::visibleNamed(root, name);
    return items.isEmpty() ? nullptr : items.first();
}

QStringList visibleTexts(QQuickItem *root, const QString &name)
{
    QStringList texts;
    for (const auto *item : Test::visibleNamed(root, name)) {
        texts << item->property("text").toString();
    }
    return texts;
}

void clickItem(QQuickItem *item)
{
    moveMouseTo(item->window()->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint()),
                true);
}

QQuickItem *rowOf(QQuickItem *root, const QString &display)
{
    for (auto *label : Test::visibleNamed(root, QStringLiteral("shareDisplay"))) {
        if (label->property("text").toString() == display) {
            return label->parentItem();
        }
    }
    return nullptr;
}

// Types part of Bob's name into the search field, takes the suggestion with Down and Return,
// and opens the options of the share that the server made.
void shareWithBob(TestServer::Server &server, QQuickItem *content)
{
    auto *field = visibleItem(content, QStringLiteral("shareeSearchField"));
    check(field, QStringLiteral("no search field"));
    waitFor([field] { return field->isEnabled(); }, QStringLiteral("the search field to be ready"));
    clickItem(field);
    waitFor([field] { return field->hasActiveFocus(); }, QStringLiteral("the search field's focus"));
    keys({QStringLiteral("type"), QStringLiteral("bo")});
    // A suggestion reads the name with the server's additional text, the e-mail address.
    waitFor([content] {
        return visibleTexts(content, QStringLiteral("shareeLabel")).contains(QStringLiteral("Bob (bob@example.org)"));
    }, QStringLiteral("Bob among the suggestions"));
    screenshot(QStringLiteral("sharing-search.png"));

    keys({QStringLiteral("key"), QStringLiteral("Down")});
    keys({QStringLiteral("key"), QStringLiteral("Return")});
    waitFor([&server] {
        const auto shares = server.state().sharing().shares;
        return shares.size() == 1 && shares.first().shareWith == QLatin1String("bob");
    }, QStringLiteral("the share with Bob on the server"));
    waitFor([content] { return rowOf(content, QStringLiteral("Bob")); }, QStringLiteral("Bob's row"));
    waitFor([content] {
        auto *row = rowOf(content, QStringLiteral("Bob"));
        auto *avatar = row ? visibleItem(row, QStringLiteral("avatarCircle")) : nullptr;
        bool loaded = false;
        if (avatar) {
            QMetaObject::invokeMethod(avatar, "isImageLoaded", Q_RETURN_ARG(bool, loaded),
                                      Q_ARG(QUrl, QUrl(row->property("avatarUrl").toString())));
        }
        return loaded;
    }, QStringLiteral("Bob's avatar"));
    screenshot(QStringLiteral("sharing-shared.png"));

    auto *more = visibleItem(rowOf(content, QStringLiteral("Bob")), QStringLiteral("moreButton"));
    check(more, QStringLiteral("no options button on Bob's row"));
    clickItem(more);
    waitFor([content] {
        auto *page = visibleItem(content, QStringLiteral("shareDetailsPage"));
        auto *stack = page ? page->parentItem() : nullptr;
        return stack && stack->property("depth").toInt() == 2 && !stack->property("busy").toBool();
    }, QStringLiteral("the share options"));
    screenshot(QStringLiteral("sharing-details.png"));
}

void sharingTab(Test::FolderFixture &fixture, const QString &root)
{
    fixture.server.server.state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob"));
    // The sharing tab works on the folder manager's folders, of an account the account manager knows.
    AccountState *state = Test::addConnectedAccount(fixture.server.account);
    Test::setFileDetailsFolder(nullptr);
    Folder *folder = Test::addManagedFolder(state, root, QStringLiteral("shared"), QStringLiteral("/"));
    check(folder && QDir().mkpath(folder->path() + QStringLiteral("Docs"))
              && QDir().mkpath(fixture.serverRoot() + QStringLiteral("/Docs")),
          QStringLiteral("cannot make the shared folder"));
    check(bool(folder->journalDb()->setFileRecord(Test::syncedRecord(QStringLiteral("Docs"), VorelEnums::ItemTypeDirectory))),
          QStringLiteral("cannot record Docs"));

    const QString path = folder->path() + QStringLiteral("Docs");
    Systray::instance()->createFileDetailsDialog(path);
    QQuickWindow *window = Systray::instance()->fileDetailsWindow(path);
    check(window, QStringLiteral("no file details window for Docs"));
    window->setPosition(40, 40);
    check(QTest::qWaitForWindowExposed(window, Test::windowWaitMs), QStringLiteral("the file details window was not shown"));
    auto *content = window->contentItem();
    waitFor([content] { return visibleTexts(content, QStringLiteral("shareDisplay")).size() == 2; },
            QStringLiteral("the placeholder and the internal link"));
    // In item order, which is not the list's order.
    QStringList rows = visibleTexts(content, QStringLiteral("shareDisplay"));
    rows.sort();
    check(rows == QStringList({QStringLiteral("Internal link"), QStringLiteral("Link share")}),
          QStringLiteral("the rows are not the placeholder and the internal link: ") + rows.join(u','));
    screenshot(QStringLiteral("sharing-tab.png"));

    shareWithBob(fixture.server.server, content);
    window->close();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        fail(QStringLiteral("usage: gui_filedetails_shots <screenshot folder>"));
    }
    setOutFolder(QString::fromLocal8Bit(argv[1]));
    startWatchdog();
    Test::InMemoryKeychainStore keychain;
    auto folderMan = Test::setUpFolderProcess();
    GuiSetup::setUpQuickControlsStyle();

    Test::FolderFixture fixture;
    QString error;
    check(fixture.start(&error), error);
    auto folder = fixture.makeFolder(fixture.definition());
    Test::setFileDetailsFolder(folder.get());

    // Bob locked the plan for half an hour and it carries five tags.
    check(Test::writeFile(fixture.serverRoot(), QStringLiteral("Plan.odt"), QByteArray(24 * 1024, 'p'))
              && Test::writeFile(fixture.serverRoot(), QStringLiteral("notes.txt"), "first notes\n"),
          QStringLiteral("cannot fill the server"));
    fixture.server.server.state().files(QStringLiteral("alice"))->updateMetadata(
        {QStringLiteral("Plan.odt")}, [](TestServer::EntryMetadata &meta) {
            meta.lock = {true, 0, QStringLiteral("bob"), QStringLiteral("Bob"), QString(),
                         QDateTime::currentSecsSinceEpoch(), 1800, QStringLiteral("token")};
            meta.tags = {QStringLiteral("budget"), QStringLiteral("2025"), QStringLiteral("draft")};
            meta.systemTags = {{QStringLiteral("urgent"), {{QStringLiteral("cr:id"), QStringLiteral("3")}}},
                               {QStringLiteral("archived"), {}}};
        });
    step("first sync");
    check(Test::FolderFixture::runSync(*folder), QStringLiteral("the first sync did not finish"));

    step("file details window");
    fileDetailsWindow(fixture, *folder);
    step("conflict dialog");
    conflictDialog(fixture, *folder);
    step("case-clash dialog");
    caseClashDialog(fixture, *folder);
    step("sharing tab");
    QTemporaryDir sharedRoot;
    sharingTab(fixture, sharedRoot.path());
    step("closing");

    Systray::instance()->releaseWindow();
    Test::setFileDetailsFolder(nullptr);
    std::printf("OK\n");
    return 0;
}
