/*
 * Tests the editor for ignore patterns from file to table and back to file. Small helpers write
 * and read files byte for byte, turn the table into comparable rows, find buttons by name and
 * answer modal dialogs. The table widget is tested first by itself for parsing, writing and its
 * buttons, then inside the editor dialog, where system patterns are mixed with the user's own.
 * initTestCase must run first, since it creates the system list and finds the path of the user
 * list that the editor tests use. One test also feeds the written file to ExcludedFiles, to show
 * that the sync understands it the same way.
 */
#include "buttonstyle.h"
#include "configfile.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "logcapture.h"
#include "vorel_exclude.h"
#include "windowwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {
// Opened without text mode, so the carriage returns and line feeds of the test lists reach the
// disk unchanged. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The marker keeps a missing file apart from an empty one. testRestoreDefaults needs this: it
// expects a user list that exists and has no content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A list with everything a reader meets: comments, the "\#*#" line, version directives (one
// of them guarding a comment, not the pattern after it), escapes, deletable patterns, CR LF
// endings and a last line without a line feed.
const QByteArray mixedListC = "# a comment\r\n"
                              "\\#*#\r\n"
                              "*.tmp\r\n"
                              "]*.bak\r\n"
                              "\\#foo\r\n"
                              "#!version < 1.0.0\r\n"
                              "old-only\r\n"
                              "#!version > 2.0.0\n"
                              "# guarded comment\n"
                              "plain\n"
                              "\n"
                              "]#deletable-hash\n"
                              "last-without-lf";

// What writing that list back gives: no comments, no carriage returns, the directive before its
// pattern.
const QByteArray mixedListWrittenC = "*.tmp\n"
                                     "]*.bak\n"
                                     "\\#foo\n"
                                     "#!version < 1.0.0\n"
                                     "old-only\n"
                                     "plain\n"
                                     "]#deletable-hash\n"
                                     "last-without-lf\n";

// What one table row shows to the user. A version directive has no column of its own and appears
// in toolTip, so comparing rows also checks which pattern a directive belongs to. The defaulted
// comparison lets QCOMPARE work on whole lists.
struct Row
{
    QString pattern;
    bool deletable;
    bool enabled;
    QString toolTip;
    bool operator==(const Row &) const = default;
};

// Takes the table widget or the editor around it, because findChild searches through nested
// children. Column 0 gives pattern, enabled flag and tool tip; the check mark in column 1 means
// deletable. A disabled item marks a read-only row.
QList<Row> rows(const QWidget &owner)
{
    auto *table = owner.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QList<Row> result;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto *pattern = table->item(row, 0);
        result.append({ pattern->text(), table->item(row, 1)->checkState() == Qt::Checked,
                        pattern->flags().testFlag(Qt::ItemIsEnabled), pattern->toolTip() });
    }
    return result;
}

// Searches nested children as well, so the editor tests can reach the table's buttons. An unknown
// name gives null.
QPushButton *button(const QWidget &owner, const char *name)
{
    return owner.findChild<QPushButton *>(QLatin1String(name));
}

// Answers the next add-pattern dialog with text (OK) or cancels it (null text); what it saw of
// the dialog lands in seen.
struct AddDialogLook
{
    QString title, label, lineEditStyle;
    QSize size;
    QVariant okStyle;
    Qt::LayoutDirection buttonDirection = Qt::LeftToRight;
};

// Call this before the click that opens the dialog, since the click does not return until the
// dialog is closed. The text is captured by value, but seen is a bare pointer and must stay valid
// until then.
void answerAddDialog(const QString &text, AddDialogLook *seen = nullptr)
{
    Test::answerNextModalWidget([text, seen](QWidget *widget) {
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (!dialog) {
            return false;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        // The look is recorded while the dialog is still open, before it is accepted or rejected
        // below.
        if (seen) {
            *seen = { dialog->windowTitle(), dialog->labelText(), dialog->findChild<QLineEdit *>()->styleSheet(),
                      dialog->size(), buttons->button(QDialogButtonBox::Ok)->property("buttonStyle"),
                      buttons->layoutDirection() };
        }
        // isNull, not isEmpty: QString("") must still press OK with an empty text, and
        // testAddPattern uses both cases.
        if (text.isNull()) {
            dialog->reject();
        } else {
            dialog->setTextValue(text);
            dialog->accept();
        }
        return true;
    });
}
} // namespace

// The exclude-pattern table and the "Ignored Files Editor": what they read from exclude files,
// what they write back (read by ExcludedFiles as the sync does), and the buttons.
class TestIgnoreListEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Shared by the tests for their pattern files and removed with the test object. Tests that use
    // the same file name, such as mixed.lst, write it anew themselves.
    QTemporaryDir _dir;
    QString _systemList;
    QString _userList;

private slots:
    void initTestCase()
    {
        // Folders are isolated before FolderMan or ConfigFile is touched, so neither can pick up
        // the real user's configuration.
        Test::isolateGuiUserFolders();
        _folderMan = std::make_unique<FolderMan>();
        // This test runs from a folder of its own, so the system list beside it is its own.
        _systemList = ConfigFile().excludeFile(ConfigFile::SystemScope);
        // Checked before the file is written: if the path pointed elsewhere, this stops the set-up
        // before a foreign list is overwritten.
        QCOMPARE(QFileInfo(_systemList).absolutePath(), QCoreApplication::applicationDirPath());
        // Gives three rows in the editor: the comment disappears, "]" marks *.part as deletable,
        // and the directive belongs to that row alone. The row counts in the editor tests build on
        // this.
        QVERIFY(writeFile(_systemList, "# system defaults\n*~\n#!version < 1.0.0\n]*.part\n.DS_Store\n"));
        QVERIFY(QDir().mkpath(ConfigFile().configPath()));
        _userList = ConfigFile().excludeFile(ConfigFile::UserScope);
    }

    // The system list lies beside the program and not in a temporary folder, so nothing else would
    // clear it away.
    void cleanupTestCase() { QFile::remove(_systemList); }

    // Each test starts without a user list; those that need one write it before they create an
    // editor.
    void init() { QFile::remove(_userList); }

    void testTableForm()
    {
        IgnoreListTableWidget widget;
        auto *table = widget.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Pattern"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Allow Deletion"));
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->minimumSize(), QSize(374, 424));
        QVERIFY(table->styleSheet().startsWith(QStringLiteral("QTableWidget { background-color: #FFFFFF; color: #000000; } ")));
        QVERIFY(table->styleSheet().contains(QStringLiteral("font-family: Segoe UI; font-size: 16px; font-weight: 400;")));
        QCOMPARE(widget.findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
                 QStringLiteral("Files or folders matching a pattern will not be synchronized.\n\nItems where deletion is "
                                "allowed will be deleted if they prevent a directory from being removed. This is useful "
                                "for meta data."));

        const QList<std::tuple<const char *, QString, ButtonStyleName>> buttons{
            { "addPushButton", QStringLiteral("Add"), ButtonStyleName::Primary },
            { "removePushButton", QStringLiteral("Remove"), ButtonStyleName::Secondary },
            { "removeAllPushButton", QStringLiteral("Remove all"), ButtonStyleName::Primary },
        };
        for (const auto &[name, text, look] : buttons) {
            auto *pushButton = button(widget, name);
            QCOMPARE(pushButton->text(), text);
            QCOMPARE(pushButton->property("buttonStyle").value<ButtonStyleName>(), look);
            QCOMPARE(pushButton->minimumSize(), QSize(114, 40));
        }
        // Nothing is selected in a new table, so there is no row that Remove could act on.
        QVERIFY(!button(widget, "removePushButton")->isEnabled());
    }

    void testReadsAndWritesPatternFiles()
    {
        const QString source = _dir.filePath(QStringLiteral("mixed.lst"));
        const QString target = _dir.filePath(QStringLiteral("written.lst"));
        QVERIFY(writeFile(source, mixedListC));
        IgnoreListTableWidget widget;
        widget.loadPatternFile(source, false);
        widget.loadPatternFile(_dir.filePath(QStringLiteral("missing.lst")), false); // adds nothing, says nothing

        // Thirteen lines shrink to seven rows. Comments, the "\#*#" line and the empty line
        // vanish. "]*.bak" loses its bracket and becomes deletable, while "\#foo" keeps its
        // backslash in the table. The directive for versions above 2.0.0 is used up by the comment
        // after it, so "plain" has no tool tip.
        const QList<Row> expected{
            { QStringLiteral("*.tmp"), false, true, {} },
            { QStringLiteral("*.bak"), true, true, {} },
            { QStringLiteral("\\#foo"), false, true, {} },
            { QStringLiteral("old-only"), false, true, QStringLiteral("#!version < 1.0.0") },
            { QStringLiteral("plain"), false, true, {} },
            { QStringLiteral("#deletable-hash"), true, true, {} },
            { QStringLiteral("last-without-lf"), false, true, {} },
        };
        QCOMPARE(rows(widget), expected);

        widget.slotWriteIgnoreFile(target);
        QCOMPARE(readFile(target), mixedListWrittenC);

        // Read back and written again, nothing changes.
        IgnoreListTableWidget again;
        // The written form must be stable: otherwise each visit to the editor would change the
        // file a little more, for example by doubling a backslash.
        again.loadPatternFile(target, false);
        QCOMPARE(rows(again), expected);
        again.slotWriteIgnoreFile(target);
        QCOMPARE(readFile(target), mixedListWrittenC);
    }

    void testSyncReadsWhatWasWritten_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<bool>("oldOnlyExcluded");
        QTest::newRow("client 0.9") << 0 << true;
        QTest::newRow("client 3.0") << 3 << false;
    }

    // The sync's reader sees the written list as it saw the original: the version directive
    // still guards its pattern, and "\#foo" is the pattern "#foo".
    void testSyncReadsWhatWasWritten()
    {
        QFETCH(int, major);
        QFETCH(bool, oldOnlyExcluded);
        const QString source = _dir.filePath(QStringLiteral("mixed.lst"));
        QTemporaryDir folder;
        const QString written = folder.filePath(QStringLiteral("sync-exclude.lst"));
        QVERIFY(writeFile(source, mixedListC));
        IgnoreListTableWidget widget;
        widget.loadPatternFile(source, false);
        widget.slotWriteIgnoreFile(written);

        // Both lists go through the same checks, each with a fresh ExcludedFiles so that patterns
        // from the first cannot hide a loss in the second.
        for (const auto &list : { source, written }) {
            ExcludedFiles excludes(folder.path() + QLatin1Char('/'));
            // The rows give versions 0.9.0 and 3.9.0. The first is below 1.0.0, so the directive
            // holds and old-only is excluded; for the second the pattern is skipped.
            excludes.setClientVersion({ major, 9, 0 });
            excludes.addFolderExcludeFilePath(list);
            // Adding a path is not enough for this test: the reload reads the list and reports
            // whether that worked.
            QVERIFY(excludes.reloadExcludeFiles());
            const auto excluded = [&](const char *name) {
                return excludes.isExcluded(folder.filePath(QLatin1String(name)), folder.path() + QLatin1Char('/'), false);
            };
            QCOMPARE(excluded("old-only"), oldOnlyExcluded);
            QVERIFY(excluded("#foo"));
            QVERIFY(excluded("a.tmp"));
            QVERIFY(excluded("plain"));
            QVERIFY(excluded("last-without-lf"));
            // The counter-check: without it, a reader that excludes everything would pass the
            // lines above.
            QVERIFY(!excluded("kept.txt"));
        }
    }

    // A pattern starting with "#" gets a backslash unless it is deletable; edited to empty text
    // it is an empty line, or "]" alone.
    void testWrittenPrefixes()
    {
        const QString target = _dir.filePath(QStringLiteral("prefixes.lst"));
        IgnoreListTableWidget widget;
        // The arguments after the pattern are deletable and read-only. Traced to the file, the
        // rows give "\#foo", "]#bar", an empty line and "]"; the fifth is read-only and is not
        // written.
        widget.appendPatternRow(QStringLiteral("#foo"), false, false);
        widget.appendPatternRow(QStringLiteral("#bar"), true, false);
        widget.appendPatternRow(QString(), false, false);
        widget.appendPatternRow(QString(), true, false);
        widget.appendPatternRow(QStringLiteral("read-only"), false, true);
        widget.slotWriteIgnoreFile(target);
        QCOMPARE(readFile(target), QByteArray("\\#foo\n]#bar\n\n]\n"));

        IgnoreListTableWidget again;
        again.loadPatternFile(target, false);
        // Reading is not a full mirror of these rows. The backslash stays part of the pattern, the
        // empty line is skipped, and "]" alone comes back as a deletable row with no text.
        QCOMPARE(rows(again), (QList<Row>{ { QStringLiteral("\\#foo"), false, true, {} },
                                           { QStringLiteral("#bar"), true, true, {} },
                                           { QString(), true, true, {} } }));
        // "\#foo" no longer starts with "#", so it gets no second backslash. The file has one line
        // less than before because the empty one was dropped on reading.
        again.slotWriteIgnoreFile(target);
        QCOMPARE(readFile(target), QByteArray("\\#foo\n]#bar\n]\n"));
    }

    // A file that cannot be opened for writing (a folder in its place) gets the warning box and
    // stays as it was.
    void testWriteFailure()
    {
        const QString target = _dir.filePath(QStringLiteral("a-folder"));
        QVERIFY(QDir().mkpath(target));
        IgnoreListTableWidget widget;
        widget.appendPatternRow(QStringLiteral("*.tmp"), false, false);
        QString title, text;
        QObject *parent = nullptr;
        // Installed before the write, which blocks while the box is open. The handler only copies
        // values out; the comparisons follow later, because QCOMPARE returns without a value on
        // failure and cannot be used in a lambda that returns bool.
        Test::answerNextModalWidget([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                return false;
            }
            title = box->windowTitle();
            text = box->text();
            parent = box->parent();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        widget.slotWriteIgnoreFile(target);
        // The box belongs to the table widget, which keeps it above the window the user is working
        // in.
        QCOMPARE(parent, &widget);
        QCOMPARE(title, QStringLiteral("Could not open file"));
        QCOMPARE(text, QStringLiteral("Cannot write changes to \"%1\".").arg(target));
        QVERIFY(QFileInfo(target).isDir());
    }

    void testAddPattern()
    {
        IgnoreListTableWidget widget;
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, Test::windowWaitMs));
        AddDialogLook look;
        // The spaces at both ends are part of the pattern and must survive, as the row check below
        // shows. A new pattern starts enabled and not deletable.
        answerAddDialog(QStringLiteral(" spaced *.log "), &look);
        button(widget, "addPushButton")->click();
        QCOMPARE(look.title, QStringLiteral("Ignore Pattern"));
        QCOMPARE(look.label, QStringLiteral("Add a new ignore pattern:"));
        QCOMPARE(look.size.width(), 626); // the height is what the input dialog's layout allows
        QVERIFY(look.lineEditStyle.contains(QStringLiteral("border: 1px solid #2E4360;")));
        QVERIFY(look.lineEditStyle.contains(QStringLiteral("height: 40px;")));
        QCOMPARE(look.okStyle.value<ButtonStyleName>(), ButtonStyleName::Primary);
        QCOMPARE(look.buttonDirection, Qt::RightToLeft);
        QCOMPARE(rows(widget), (QList<Row>{ { QStringLiteral(" spaced *.log "), false, true, {} } }));

        // First OK with an empty text, then Cancel. Neither may add a row, so the count stays at
        // 1.
        answerAddDialog(QString(""));
        button(widget, "addPushButton")->click();
        answerAddDialog(QString());
        button(widget, "addPushButton")->click();
        QCOMPARE(rows(widget).size(), 1);
    }

    // "Remove" only for an editable row; "Remove all" only while one is left, and it leaves the
    // read-only rows.
    void testRemoveButtons()
    {
        IgnoreListTableWidget widget;
        // Read-only rows a, b and c take positions 0 to 2, and the editable d and e follow at 3
        // and 4. The row numbers below depend on this order.
        for (const auto *pattern : { "a", "b", "c" }) {
            widget.appendPatternRow(QLatin1String(pattern), false, true);
        }
        widget.appendPatternRow(QStringLiteral("d"), false, false);
        widget.appendPatternRow(QStringLiteral("e"), false, false);
        auto *table = widget.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        auto *remove = button(widget, "removePushButton");
        auto *removeAll = button(widget, "removeAllPushButton");

        table->setCurrentCell(0, 0);
        QVERIFY(!remove->isEnabled());
        // Row 4 is e. Once it is removed, d is still editable, so Remove all stays enabled; after
        // d goes as well, three read-only rows are left and it is disabled.
        table->setCurrentCell(4, 0);
        QVERIFY(remove->isEnabled());
        remove->click();
        QVERIFY(removeAll->isEnabled());
        table->setCurrentCell(3, 0);
        remove->click();
        QCOMPARE(table->rowCount(), 3);
        QVERIFY(!removeAll->isEnabled());

        widget.appendPatternRow(QStringLiteral("f"), false, false);
        // A read-only row behind the editable one: Remove all has to pick out f at position 3 and
        // keep g, which leaves four rows.
        widget.appendPatternRow(QStringLiteral("g"), false, true);
        QVERIFY(removeAll->isEnabled());
        // Selecting f enables Remove, so the last check shows that the button is updated when the
        // selected row disappears.
        table->setCurrentCell(3, 0);
        removeAll->click();
        QCOMPARE(table->rowCount(), 4);
        QVERIFY(!removeAll->isEnabled());
        QVERIFY(!remove->isEnabled());
    }

    // Removing a row drops the directive that guarded it.
    void testRemovedRowTakesItsDirective()
    {
        const QString source = _dir.filePath(QStringLiteral("directive.lst"));
        // If the directive stayed behind, the file would read "#!version < 1.0.0" and then "kept",
        // and that pattern would suddenly apply to old versions only.
        QVERIFY(writeFile(source, "#!version < 1.0.0\nold-only\nkept\n"));
        IgnoreListTableWidget widget;
        widget.loadPatternFile(source, false);
        auto *table = widget.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        table->setCurrentCell(0, 0);
        button(widget, "removePushButton")->click();
        widget.slotWriteIgnoreFile(source);
        QCOMPARE(readFile(source), QByteArray("kept\n"));
    }

    void testEditorForm()
    {
        QVERIFY(writeFile(_userList, "mine\n"));
        // The QPointer turns null when the editor is destroyed, which is how the end of this test
        // sees that closing also deletes it.
        QPointer<IgnoreListEditor> editor = new IgnoreListEditor;
        QCOMPARE(editor->windowTitle(), QStringLiteral("Ignored Files Editor"));
        QCOMPARE(editor->size(), QSize(555, 609));
        QVERIFY(!editor->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QStringList titles;
        for (auto *box : editor->findChildren<QGroupBox *>()) {
            titles.append(box->title());
        }
        QCOMPARE(titles, (QStringList{ QStringLiteral("Global Ignore Settings"), QStringLiteral("Files Ignored by Patterns") }));
        auto *syncHidden = editor->findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
        QCOMPARE(syncHidden->text(), QStringLiteral("Sync hidden files"));
        QVERIFY(syncHidden->isChecked()); // no folder ignores hidden files
        QVERIFY(editor->findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget")));
        QCOMPARE(editor->findChild<QDialogButtonBox *>()->standardButtons(),
                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults);

        // The path is shown with the platform's own separators, so the expected text has to
        // convert it in the same way.
        const QString toolTip = QStringLiteral("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                                    .arg(QDir::toNativeSeparators(_systemList));
        // The system list's patterns follow the built-in ones, read-only, the user's own last.
        QCOMPARE(rows(*editor), (QList<Row>{ { QStringLiteral(".vorel_journal.db*"), false, false, toolTip },
                                             { QStringLiteral("._sync_*.db*"), false, false, toolTip },
                                             { QStringLiteral(".sync_*.db*"), false, false, toolTip },
                                             { QStringLiteral("*~"), false, false, toolTip },
                                             { QStringLiteral("*.part"), true, false,
                                               toolTip + QStringLiteral("\n#!version < 1.0.0") },
                                             { QStringLiteral(".DS_Store"), false, false, toolTip },
                                             { QStringLiteral("mine"), false, true, {} } }));
        editor->close();
        // Polled and not checked once, since the deletion may happen only when the event loop
        // runs.
        QTRY_VERIFY(!editor);
    }

    // OK writes the user's rows, never the built-in ones, then stores the hidden-files option;
    // Cancel writes nothing.
    void testEditorOkAndCancel()
    {
        QVERIFY(writeFile(_userList, "# mine\nmine\r\n"));
        auto *editor = new IgnoreListEditor;
        editor->findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->setChecked(false);
        answerAddDialog(QStringLiteral("added"));
        button(*editor, "addPushButton")->click();
        // The editor is not used after this call; the pointer is given a new one below.
        editor->reject();
        // Compared byte for byte: the comment and the carriage return are still there, which shows
        // that the file was not rewritten at all.
        QCOMPARE(readFile(_userList), QByteArray("# mine\nmine\r\n"));

        editor = new IgnoreListEditor;
        answerAddDialog(QStringLiteral("added"));
        button(*editor, "addPushButton")->click();
        editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // OK rewrites the file from the table, so the comment and the carriage return are gone and
        // the added pattern comes last. None of the six read-only rows appears.
        QCOMPARE(readFile(_userList), QByteArray("mine\nadded\n"));
    }

    // Restore Defaults, then OK, leaves the user file empty: the system list applies anyway and
    // stays in view, read-only. "Remove all" takes only the user's rows.
    void testRestoreDefaults()
    {
        QVERIFY(writeFile(_userList, "mine\n#!version < 1.0.0\nguarded\n"));
        auto *editor = new IgnoreListEditor;
        auto *buttons = editor->findChild<QDialogButtonBox *>();
        // Three built-in rows, three from the system list and two from the user. Remove all takes
        // the last two and leaves 6.
        QCOMPARE(rows(*editor).size(), 8);
        button(*editor, "removeAllPushButton")->click();
        QCOMPARE(rows(*editor).size(), 6);
        QVERIFY(!button(*editor, "removeAllPushButton")->isEnabled());
        buttons->button(QDialogButtonBox::Cancel)->click();
        // Removing rows changes the table only; after Cancel the file still holds both patterns
        // and the directive.
        QCOMPARE(readFile(_userList), QByteArray("mine\n#!version < 1.0.0\nguarded\n"));

        editor = new IgnoreListEditor;
        buttons = editor->findChild<QDialogButtonBox *>();
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
        const auto restored = rows(*editor);
        QCOMPARE(restored.size(), 6);
        // No enabled row means that no user pattern is left, and also that the restored system
        // patterns have not become editable.
        QVERIFY(std::none_of(restored.cbegin(), restored.cend(), [](const Row &row) { return row.enabled; }));
        // Position 4 follows the three built-in patterns and "*~", so the system list kept its
        // order.
        QCOMPARE(restored.at(4).pattern, QStringLiteral("*.part"));
        buttons->button(QDialogButtonBox::Ok)->click();
        // An empty result means that the file was written without content; a missing file would
        // give the marker of readFile instead.
        QCOMPARE(readFile(_userList), QByteArray());
    }
};

QTEST_MAIN(TestIgnoreListEditor)
#include "tst_ignorelisteditor.moc"
