// The file-details window as the tray opens it, and the input fields of the sharing views,
// loaded for real; any engine warning fails a test.
#include "account.h"
#include "filedetails.h"
#include "filetagmodel.h"
#include "folderfixture.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "testutils.h"
#include "theme.h"

#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// File names are appended to this as they are, so it has to end with a slash.
const QString modulePath = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/filedetails/");

using Test::visibleNamed;

QString textOf(QQuickItem *root, const QString &name)
{
    const auto items = visibleNamed(root, name);
    return items.isEmpty() ? QStringLiteral("<none>") : items.first()->property("text").toString();
}

// Does nothing unless the environment variable names a directory. That directory must exist,
// because saving an image does not create it; the name "window" gives "filedetails-window.png"
// there. A failed save marks the test as failed but normally returns from this helper alone.
void saveScreenshot(QQuickWindow *window, const QString &name)
{
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(window->grabWindow().save(dir + QStringLiteral("/filedetails-") + name + QStringLiteral(".png")));
    }
}

using ViewPtr = Test::QuickViewPtr;

} // namespace

// The server and the folder are set up once for the whole class, and the trees are not emptied
// between tests, so each test that needs a file uses a name of its own. Around each test, init()
// starts collecting log messages and cleanup() turns the remaining warnings into a failure. A test
// that causes a warning on purpose would therefore fail here.
class TestFileDetailsViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::FolderFixture _fixture;
    std::unique_ptr<Folder> _folder;
    std::unique_ptr<Test::LogCapture> _log;

    // Loads one QML file into a small window of its own and returns once that window is exposed,
    // so that it can be clicked and grabbed. The result is empty if the file does not load or the
    // window does not appear, so callers must check it before use.
    ViewPtr view(const QString &file)
    {
        auto *engine = new QQmlEngine;
        // The engine has to be set up before setSource() below, which is where the QML is loaded.
        GuiSetup::setUpEngine(engine);
        ViewPtr quickView(new QQuickView(engine, nullptr));
        // A view does not own an engine that is passed to it. As a child, the engine is deleted
        // with the view, and only after the view's own destructor has removed the root item that
        // still needs it.
        engine->setParent(quickView.get());
        quickView->setResizeMode(QQuickView::SizeRootObjectToView);
        quickView->resize(300, 60);
        quickView->setSource(QUrl(modulePath + file));
        if (quickView->status() != QQuickView::Ready) {
            // The errors also land in the message capture, so cleanup() reports them along with
            // the failed test.
            qWarning() << quickView->errors();
            return {};
        }
        quickView->show();
        if (!QTest::qWaitForWindowExposed(quickView.get())) {
            return {};
        }
        return quickView;
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // The style of Qt Quick Controls has to be chosen before the first QML that imports them
        // is loaded, so this comes before any test opens a window.
        GuiSetup::setUpQuickControlsStyle();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _folder = _fixture.makeFolder(_fixture.definition());
        Test::setFileDetailsFolder(_folder.get());
    }

    void cleanupTestCase()
    {
        // The order matters: the window is released, then pending deletions are carried out so
        // that no QML object is left using the folder, then the folder pointer is withdrawn, and
        // last the folder itself is destroyed.
        Systray::instance()->releaseWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Test::setFileDetailsFolder(nullptr);
        _folder.reset();
    }

    // Any warning fails: the folder process's logger takes the messages, so they are collected here.
    void init() { _log = std::make_unique<Test::LogCapture>(); }

    void cleanup()
    {
        QStringList warnings;
        for (const auto &message : _log->messages()) {
            // The offscreen platform's notes on window calls it leaves out are no warnings of ours;
            // the share model's own notes on the folder it cannot find are tested with the model.
            if (message.type != QtDebugMsg && message.type != QtInfoMsg
                && message.category != QLatin1String("com.solvanekesh.sharemodel")
                && !message.text.startsWith(QLatin1String("This plugin does not support"))) {
                warnings << message.text;
            }
        }
        // The capture ends before the check, because a failing QVERIFY2 returns at once and would
        // skip it. The texts were copied into the list, so they can still be reported.
        _log.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void testWindowOfLockedTaggedFile()
    {
        // 1536 bytes are 1.5 * 1024 and show as "1.50 KiB". The age is 7500 seconds, 2 hours and 5
        // minutes, so a slow run still shows 2 hours.
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("Plan.odt"), QByteArray(1536, 'p'),
                                QDateTime::currentDateTime().addSecs(-2 * 3600 - 300)));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Plan.odt"), "p"));
        _fixture.server.server.state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("Plan.odt")}, [](TestServer::EntryMetadata &meta) {
                // Three user tags and two system tags: the window is to show the first three and
                // fold the other two into "+2".
                meta.tags = {QStringLiteral("budget"), QStringLiteral("draft"), QStringLiteral("q3")};
                meta.systemTags = {{QStringLiteral("finance"), {}}, {QStringLiteral("archived"), {}}};
            });
        SyncJournalFileRecord record;
        record._path = "Plan.odt";
        record._type = VorelEnums::ItemTypeFile;
        record._inode = 1;
        record._etag = "e";
        record._fileId = "1";
        // The record says the file was changed just now, while the window must show 2 hours, so
        // the age has to come from the local file and not from the journal.
        record._modtime = QDateTime::currentSecsSinceEpoch();
        record._lockstate._locked = true;
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
        // This is 1850 seconds. Whole minutes are shown, so the text stays at 30 minutes for the
        // first 50 seconds of the test.
        record._lockstate._lockTimeout = 30 * 60 + 50;
        QVERIFY(_folder->journalDb()->setFileRecord(record));

        const QString path = _folder->path() + QStringLiteral("Plan.odt");
        Systray::instance()->createFileDetailsDialog(path);
        // The window is deleted after it is closed; a guarded pointer lets the end of the test see
        // that without touching freed memory.
        QPointer<QQuickWindow> window = Systray::instance()->fileDetailsWindow(path);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(),
                 QStringLiteral("File details of Plan.odt · %1").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(window->size(), QSize(400, 500));
        QCOMPARE(window->minimumSize(), QSize(300, 300));

        auto *root = window->contentItem();
        // The tags come from the server after the window is shown, so this check waits, and the
        // overflow count is read only once the tags are there.
        QTRY_COMPARE_WITH_TIMEOUT(visibleNamed(root, QStringLiteral("fileTag")).size(), 3, 20000);
        QCOMPARE(textOf(root, QStringLiteral("fileName")), QStringLiteral("Plan.odt"));
        QCOMPARE(textOf(root, QStringLiteral("sizeAndAge")), QStringLiteral("1.50 KiB, 2 hour(s) ago"));
        QCOMPARE(textOf(root, QStringLiteral("lockText")), QStringLiteral("Locked by Bob - Expires in 30 minute(s)"));
        QCOMPARE(textOf(root, QStringLiteral("overflowTag")), QStringLiteral("+2"));
        QStringList tags;
        for (auto *tag : visibleNamed(root, QStringLiteral("fileTag"))) {
            tags << tag->property("text").toString();
        }
        QCOMPARE(tags, QStringList({"budget", "draft", "q3"}));
        // The window has no close button inside its content; the tray drawer, tested below, shows
        // one.
        QVERIFY(visibleNamed(root, QStringLiteral("closeButton")).isEmpty());
        // Sharing is offered by the server: the loader holds the share view.
        QVERIFY(visibleNamed(root, QStringLiteral("shareViewLoader")).first()->property("active").toBool());

        // The overflow tag's tool tip lists the other tags while the mouse is over it.
        auto *overflow = visibleNamed(root, QStringLiteral("overflowTag")).first();
        // Mouse events take window coordinates, so the middle of the tag is mapped from the item
        // to the scene first.
        QTest::mouseMove(window, overflow->mapToScene(QPointF(overflow->width() / 2, overflow->height() / 2)).toPoint());
        // The tool tip is looked up as a plain child object because it exists before it is shown,
        // while visibleNamed() is for visible items.
        auto *toolTip = overflow->findChild<QObject *>(QStringLiteral("overflowToolTip"));
        QVERIFY(toolTip);
        QTRY_VERIFY(toolTip->property("visible").toBool());
        QCOMPARE(toolTip->property("text").toString(), QStringLiteral("finance, archived"));
        saveScreenshot(window, QStringLiteral("window"));

        // Asking again raises the same window.
        Systray::instance()->createFileDetailsDialog(path);
        QCOMPARE(Systray::instance()->fileDetailsWindow(path), window.data());
        // A page request for another file changes nothing, and the activity page does not exist here.
        emit Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Activity);
        emit Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Sharing);
        QCOMPARE(visibleNamed(root, QStringLiteral("swipeView")).first()->property("currentIndex").toInt(), 0);

        window->grabWindow();
        window->close();
        QTRY_VERIFY(window.isNull());
        QVERIFY(!Systray::instance()->fileDetailsWindow(path));
    }

    // Escape closes the window as it closes a dialog, wherever the focus is inside it.
    void testEscapeClosesWindow()
    {
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("Übersicht.txt"), "ü"));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Übersicht.txt"), "ü"));
        QVERIFY(_folder->journalDb()->setFileRecord(Test::syncedRecord(QStringLiteral("Übersicht.txt"), VorelEnums::ItemTypeFile)));
        const QString path = _folder->path() + QStringLiteral("Übersicht.txt");
        Systray::instance()->createFileDetailsDialog(path);
        QPointer<QQuickWindow> window = Systray::instance()->fileDetailsWindow(path);
        QVERIFY(window);
        // Key presses need an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The key goes to the item with the focus, so the test waits until there is one.
        QTRY_VERIFY(window->activeFocusItem());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(window.isNull());

        // From an item deep inside the view too.
        Systray::instance()->createFileDetailsDialog(path);
        window = Systray::instance()->fileDetailsWindow(path);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem *name = nullptr;
        // value(0) gives null while the list is empty, so the wait can simply try again. The
        // assignment inside the condition repeats the search on every attempt and leaves the item
        // found in name.
        QTRY_VERIFY((name = visibleNamed(window->contentItem(), QStringLiteral("fileName")).value(0)));
        // The focus is moved to the file name by hand; Escape then has to travel from there up to
        // whatever closes the window.
        name->forceActiveFocus();
        QVERIFY(name->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!Systray::instance()->fileDetailsWindow(path));
    }

    // A file the shell integration shares opens the tray window's drawer with that file's
    // details on the sharing page and a close button; the close button closes the drawer and its
    // content goes with it.
    void testDetailsInTrayDrawer()
    {
        // 2048 bytes show as "2.00 KiB". The age starts at exactly 180 seconds, so "3 minute(s)"
        // holds for the next 59 seconds.
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("Minutes.txt"), QByteArray(2048, 'm'),
                                QDateTime::currentDateTime().addSecs(-3 * 60)));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Minutes.txt"), "m"));
        auto record = Test::syncedRecord(QStringLiteral("Minutes.txt"), VorelEnums::ItemTypeFile);
        QVERIFY(_folder->journalDb()->setFileRecord(record));

        auto *tray = Systray::instance();
        tray->create();
        QQuickWindow *window = tray->window();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *drawer = window->findChild<QObject *>(QStringLiteral("fileDetailsDrawer"));
        QVERIFY(drawer);
        // With no details shown before the signal, the name found later must come from the
        // drawer's new content.
        QVERIFY(visibleNamed(window->contentItem(), QStringLiteral("fileName")).isEmpty());

        const QString path = _folder->path() + QStringLiteral("Minutes.txt");
        emit tray->showFileDetails(_fixture.state.data(), path, Systray::FileDetailsPage::Sharing);
        // A drawer counts as opened once its opening transition has ended, so its content and size
        // are checked after that.
        QTRY_VERIFY(drawer->property("opened").toBool());
        QCOMPARE(drawer->property("fileLocalPath").toString(), path);
        QCOMPARE(drawer->property("edge").toInt(), int(Qt::RightEdge));
        QCOMPARE(drawer->property("height").toReal(), qreal(window->height()));
        QVERIFY(drawer->property("width").toReal() < window->width());

        auto *root = window->contentItem();
        QCOMPARE(textOf(root, QStringLiteral("fileName")), QStringLiteral("Minutes.txt"));
        QCOMPARE(textOf(root, QStringLiteral("sizeAndAge")), QStringLiteral("2.00 KiB, 3 minute(s) ago"));
        // value(0) is null while the loader is missing, and the && then keeps first() from being
        // called on an empty list.
        QTRY_VERIFY(visibleNamed(root, QStringLiteral("shareViewLoader")).value(0)
                    && visibleNamed(root, QStringLiteral("shareViewLoader")).first()->property("active").toBool());
        QCOMPARE(visibleNamed(root, QStringLiteral("swipeView")).first()->property("currentIndex").toInt(), 0);
        saveScreenshot(window, QStringLiteral("tray-drawer"));

        const auto close = visibleNamed(root, QStringLiteral("closeButton"));
        QCOMPARE(close.size(), 1);
        // A cross, not the power symbol of the account menu's Exit.
        QVERIFY2(close.first()->property("iconSource").toString().startsWith(QStringLiteral("image://svgimage-custom-color/close.svg/")),
                 qPrintable(close.first()->property("iconSource").toString()));
        // This emits the button's signal directly, so the step does not depend on where the button
        // lies or on a mouse event reaching it.
        QMetaObject::invokeMethod(close.first(), "clicked");
        QTRY_VERIFY(!drawer->property("visible").toBool());
        // The drawer being hidden is not enough: the file name must also be gone, which shows that
        // the details do not stay behind in the window.
        QTRY_VERIFY(visibleNamed(root, QStringLiteral("fileName")).isEmpty());
        tray->hideWindow();
    }

    void testDateFieldKeepsTypedText()
    {
        auto field = view(QStringLiteral("CRInputDateField.qml"));
        QVERIFY(field);
        auto *root = field->rootObject();
        const QString today = root->property("text").toString();
        QVERIFY(!today.isEmpty());

        // Without focus a new date shows in the text.
        root->setProperty("date", QDate(2031, 5, 6));
        // How a date is written depends on the locale, so the field's own text is kept for later
        // comparisons and only the year is checked.
        const QString may6 = root->property("text").toString();
        QVERIFY(may6.contains(QStringLiteral("2031")));
        QVERIFY(root->property("validInput").toBool());

        // While the user types, a change of the date leaves the text alone.
        root->forceActiveFocus();
        QTRY_VERIFY(root->hasActiveFocus());
        root->setProperty("date", QDate(2032, 7, 8));
        // From here on the two differ: the date property is 8 July 2032, while the text still
        // shows 6 May 2031.
        QCOMPARE(root->property("text").toString(), may6);

        // An upper bound before the date makes the input invalid and the submit button unavailable.
        root->setProperty("maximumDate", QDate(2031, 1, 1));
        root->setProperty("text", may6);
        QVERIFY(!root->property("validInput").toBool());
        auto *submit = root->findChild<QQuickItem *>(QStringLiteral("submitButton"));
        QVERIFY(submit);
        QVERIFY(!submit->isEnabled());

        root->setProperty("maximumDate", QDate(2040, 1, 1));
        // The text was not touched since the limit was raised, so a change of the limit alone has
        // to bring a new judgement of the input.
        QVERIFY(submit->isEnabled());
        // The signal is declared in QML and has no C++ member to point to, so the spy needs the
        // form with the signal's name.
        QSignalSpy accepted(root, SIGNAL(userAcceptedDate()));
        QTest::mouseClick(field.get(), Qt::LeftButton, {},
                          submit->mapToScene(QPointF(submit->width() / 2, submit->height() / 2)).toPoint());
        QCOMPARE(accepted.size(), 1);
        // Submitting takes the date from the text: 8 July 2032, set while the field had the focus,
        // gives way to 6 May 2031.
        QCOMPARE(root->property("date").toDate(), QDate(2031, 5, 6));
    }

    void testInputComponentsLoad_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("text field") << "CRInputTextField.qml";
        QTest::newRow("text area") << "CRInputTextArea.qml";
        QTest::newRow("tab button") << "CRTabButton.qml";
        QTest::newRow("tag") << "FileTag.qml";
    }

    // For a component without a submit button, the test is that it loads, appears and logs no
    // warning, which cleanup() checks. Where there is such a button, it must be disabled while the
    // text is empty and enabled once there is some.
    void testInputComponentsLoad()
    {
        QFETCH(QString, file);
        auto component = view(file);
        QVERIFY(component);
        auto *root = component->rootObject();
        if (auto *submit = root->findChild<QQuickItem *>(QStringLiteral("submitButton"))) {
            QVERIFY(!submit->isEnabled());
            root->setProperty("text", QStringLiteral("note"));
            QVERIFY(submit->isEnabled());
        }
        // The base name drops the ending, so "FileTag.qml" is saved as "filedetails-FileTag.png".
        saveScreenshot(component.get(), QFileInfo(file).baseName());
    }
};

QTEST_MAIN(TestFileDetailsViews)
#include "tst_filedetailsviews.moc"
