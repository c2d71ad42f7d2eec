#include "configfile.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "ignorelisteditor.h"
#include "testutils.h"
#include "vorel_exclude.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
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

// The system exclude list that ships beside the programs, as the desktop program uses it: the
// first set-up of a folder's lists copies it to the user's list, which the "Ignored Files Editor"
// shows; a list the user edited is never replaced; Restore Defaults and OK bring the shipped
// patterns back.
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

    void testFirstUseEditAndRestore()
    {
        QFile::remove(_userList);
        // The lists of a folder set up in the first session, which each run reloads.
        ExcludedFiles running(QStringLiteral("/sync/"));
        ConfigFile::setupDefaultExcludeFilePaths(running);
        QVERIFY(running.reloadExcludeFiles());
        QVERIFY(running.isExcluded(QStringLiteral("/sync/film.mp4.part"), QStringLiteral("/sync/"), false));
        QCOMPARE(contents(_userList), contents(_systemList));

        // The editor shows the shipped patterns; the user removes one and keeps the change.
        QPointer<IgnoreListEditor> editor = openEditor();
        const QStringList shown = editableRows(*editor);
        QVERIFY(shown.contains(QStringLiteral("*.part")));
        QVERIFY(shown.contains(QStringLiteral("].DS_Store")));
        QStringList sortedShown = shown;
        sortedShown.sort();
        QCOMPARE(sortedShown, patternsOf(_systemList));
        auto *table = editor->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        table->setCurrentCell(int(table->findItems(QStringLiteral("*.part"), Qt::MatchExactly).first()->row()), 0);
        editor->findChild<QPushButton *>(QStringLiteral("removePushButton"))->click();
        press(editor, QDialogButtonBox::Ok);
        QTRY_VERIFY(editor.isNull());

        // The running folder's next run follows the edit at once; the next set-up keeps the
        // user's list.
        QVERIFY(running.reloadExcludeFiles());
        QVERIFY(!running.isExcluded(QStringLiteral("/sync/film.mp4.part"), QStringLiteral("/sync/"), false));
        QVERIFY(!excludedByDefault(QStringLiteral("film.mp4.part")));
        QVERIFY(excludedByDefault(QStringLiteral("setup.exe.crdownload")));
        QVERIFY(!patternsOf(_userList).contains(QStringLiteral("*.part")));

        // Restore Defaults and OK: the shipped patterns are the user's again.
        editor = openEditor();
        press(editor, QDialogButtonBox::RestoreDefaults);
        press(editor, QDialogButtonBox::Ok);
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(patternsOf(_userList), patternsOf(_systemList));
        QVERIFY(excludedByDefault(QStringLiteral("film.mp4.part")));
    }
};

QTEST_MAIN(TestSystemExcludeList)
#include "tst_systemexcludelist.moc"
