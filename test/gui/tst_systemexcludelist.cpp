#include "configfile.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "ignorelisteditor.h"
#include "testutils.h"
#include "vorel_exclude.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace TDC;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The patterns in force with only that list, sorted.
QStringList patternsOf(const QString &list)
{
    ExcludedFiles excludes(QStringLiteral("/sync/"));
    excludes.addExcludeFilePath(list);
    excludes.reloadExcludeFiles();
    QStringList patterns = excludes.activeExcludePatterns();
    patterns.sort();
    return patterns;
}

// Whether the folder's lists, as the desktop program sets them up, exclude the file name.
bool excludedByDefault(const QString &name)
{
    ExcludedFiles excludes(QStringLiteral("/sync/"));
    ConfigFile::setupDefaultExcludeFilePaths(excludes);
    excludes.reloadExcludeFiles();
    return excludes.isExcluded(QStringLiteral("/sync/") + name, QStringLiteral("/sync/"), false);
}

// The editable rows of the editor's table as patterns in the list's form ("]" for deletable).
QStringList editableRows(const QWidget &editor)
{
    auto *table = editor.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QStringList patterns;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->flags().testFlag(Qt::ItemIsEnabled)) {
            const bool deletable = table->item(row, 1)->checkState() == Qt::Checked;
            patterns.append((deletable ? QStringLiteral("]") : QString()) + table->item(row, 0)->text());
        }
    }
    return patterns;
}

QPointer<IgnoreListEditor> openEditor()
{
    auto *editor = new IgnoreListEditor;
    editor->show();
    return editor;
}

void press(IgnoreListEditor *editor, QDialogButtonBox::StandardButton which)
{
    editor->findChild<QDialogButtonBox *>()->button(which)->click();
}

} // namespace

// The system exclude list that ships beside the programs, as the desktop program uses it: it
// applies at every run whatever the user's list holds; the "Ignored Files Editor" shows its
// patterns read-only and edits only the user's own; a user's copy of the shipped list made by an
// earlier version keeps only what the user added.
class TestSystemExcludeList : public QObject
{
    Q_OBJECT

    // The editor applies the hidden-files choice through the folder manager.
    std::unique_ptr<FolderMan> _folderMan;
    const QString _systemList = ConfigFile::excludeFileFromSystem();
    QString _userList;

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QVERIFY(QDir().mkpath(ConfigFile().configPath()));
        _userList = ConfigFile().excludeFile(ConfigFile::UserScope);
        _folderMan = std::make_unique<FolderMan>();
    }

    // The build puts the list of the sources beside the program.
    void testShippedBesideTheProgram()
    {
        const QByteArray shipped = contents(_systemList);
        QVERIFY2(!shipped.isEmpty(), qPrintable(_systemList));
        QCOMPARE(shipped, contents(qEnvironmentVariable("TDC_TEST_SOURCE_DIR") + QStringLiteral("/../../src/sync-exclude.lst")));
    }

    // What the shipped list keeps local, and names that only look alike.
    void testShippedPatterns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");
        for (const auto *name : {"ppt5A1B.tmp", "pptF.tmp", "ppt0c2.tmp", "#notes.txt#", ".#notes.txt",
                                 "report.docx___jb_tmp___", "~$report.docx", "film.mp4.part"}) {
            QTest::newRow(name) << QString::fromUtf8(name) << true;
        }
        for (const auto *name : {"pptnotes.tmp", "ppt.tmp", "ppt5A1B2.tmp", "ppt5A1B.txt", "\u00fcbersicht-ppt1.tmp.txt",
                                 "\U0001F389 ppt1.tmp.md"}) {
            QTest::newRow(name) << QString::fromUtf8(name) << false;
        }
    }

    void testShippedPatterns()
    {
        QFETCH(QString, name);
        QFETCH(bool, excluded);
        QFile::remove(_userList);
        QCOMPARE(excludedByDefault(name), excluded);
    }

    // A user of an earlier version holds a copy of the shipped list with lines of the user's
    // own: the copy keeps only those, and the shipped patterns apply all the same.
    void testEarlierCopyKeepsTheUsersLines()
    {
        const QByteArray own = "# mine\n\u00c9t\u00e9 *.draft\n]*.bak\n";
        QVERIFY(Test::writeFile(QFileInfo(_userList).path(), QFileInfo(_userList).fileName(),
                                contents(_systemList) + "\n" + own));
        QVERIFY(excludedByDefault(QStringLiteral("#notes.txt#")));
        QCOMPARE(contents(_userList), own);
        QVERIFY(excludedByDefault(QStringLiteral("\u00c9t\u00e9 plan.draft")));
        QVERIFY(excludedByDefault(QStringLiteral("film.mp4.part")));
        QVERIFY(excludedByDefault(QStringLiteral("old.bak")));
        QCOMPARE(contents(_userList), own);
    }

    void testFirstUseEditAndRestore()
    {
        QFile::remove(_userList);
        // The lists of a folder set up in the first session, which each run reloads: no copy
        // of the system list is made for the user.
        ExcludedFiles running(QStringLiteral("/sync/"));
        ConfigFile::setupDefaultExcludeFilePaths(running);
        QVERIFY(running.reloadExcludeFiles());
        QVERIFY(running.isExcluded(QStringLiteral("/sync/film.mp4.part"), QStringLiteral("/sync/"), false));
        QVERIFY(!QFile::exists(_userList));

        // The editor shows the shipped patterns, read-only; the user adds one of their own.
        QPointer<IgnoreListEditor> editor = openEditor();
        QCOMPARE(editableRows(*editor), QStringList());
        auto *table = editor->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QVERIFY(!table->findItems(QStringLiteral("*.part"), Qt::MatchExactly).isEmpty());
        QCOMPARE(table->rowCount(), 3 + patternsOf(_systemList).size());
        Test::answerNextModalWidget([](QWidget *widget) {
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (dialog) {
                dialog->setTextValue(QStringLiteral("\U0001F389*.draft"));
                dialog->accept();
            }
            return dialog != nullptr;
        });
        editor->findChild<QPushButton *>(QStringLiteral("addPushButton"))->click();
        press(editor, QDialogButtonBox::Ok);
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(contents(_userList), QByteArray("\U0001F389*.draft\n"));

        // A folder set up before the user's list existed follows it from its next run, as it
        // follows the system list.
        ConfigFile::setupDefaultExcludeFilePaths(running);
        QVERIFY(running.reloadExcludeFiles());
        QVERIFY(running.isExcluded(QStringLiteral("/sync/\U0001F389 plan.draft"), QStringLiteral("/sync/"), false));
        QVERIFY(running.isExcluded(QStringLiteral("/sync/film.mp4.part"), QStringLiteral("/sync/"), false));

        // Restore Defaults and OK: the user's own patterns go, the shipped ones stay in view.
        editor = openEditor();
        QCOMPARE(editableRows(*editor), QStringList{QStringLiteral("\U0001F389*.draft")});
        press(editor, QDialogButtonBox::RestoreDefaults);
        table = editor->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QCOMPARE(table->rowCount(), 3 + patternsOf(_systemList).size());
        press(editor, QDialogButtonBox::Ok);
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(contents(_userList), QByteArray());
        QVERIFY(!excludedByDefault(QStringLiteral("\U0001F389 plan.draft")));
        QVERIFY(excludedByDefault(QStringLiteral("film.mp4.part")));
    }
};

QTEST_MAIN(TestSystemExcludeList)
#include "tst_systemexcludelist.moc"
