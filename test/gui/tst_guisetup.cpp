/*
 * Exercises start-up helpers: the choice of control style, QML engine preparation, font
 * registration, language matching, the dark-mode relay, the login page's fallback and the test for
 * a GPU device. initTestCase isolates the user folders and sets the Quick style once, and later
 * tests in the same process depend on both. The choices that hang on input are table-driven: a
 * _data function lists inputs with the expected answer and its partner compares them. Two tests
 * read the process's own memory map, so their result also depends on what earlier tests have
 * loaded.
 */
#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "loginwebview.h"
#include "systray.h"
#include "theme.h"
#include "varentatheme.h"

#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>


using namespace TDC;

// The program's set-up pieces that need no application object of the program: styles, fonts,
// languages and the theme relay.
class TestGuiSetup : public QObject
{
    Q_OBJECT

private slots:
    // The folders are redirected before any set-up code can read or write user settings. The style
    // has to be chosen before the first QML import of QtQuick.Controls, because Qt Quick Controls
    // fixes its style at that point; testControlsComeUpInFusion relies on it.
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        GuiSetup::setUpQuickControlsStyle();
    }

    // The pattern matches any text, even an empty message, so an unexpected warning fails the test
    // that caused it. Qt Test drops this setting after each test function, which is why it is
    // renewed here and not in initTestCase.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".?"))); }

    void testQuickControlsStyle_data()
    {
        // The operating system travels as an int and is cast back to OSType in the test. Just one
        // combination leaves Fusion: Windows with windows11 false gives Universal. With Unknown as
        // the system, the windows11 flag makes no difference.
        QTest::addColumn<int>("system");
        QTest::addColumn<bool>("windows11");
        QTest::addColumn<QString>("style");
        QTest::newRow("windows 10") << int(QOperatingSystemVersion::Windows) << false << "Universal";
        QTest::newRow("windows 11") << int(QOperatingSystemVersion::Windows) << true << "Fusion";
        QTest::newRow("this platform") << int(QOperatingSystemVersion::Unknown) << true << "Fusion";
        QTest::newRow("this platform, older look") << int(QOperatingSystemVersion::Unknown) << false << "Fusion";
    }

    void testQuickControlsStyle()
    {
        QFETCH(int, system);
        QFETCH(bool, windows11);
        QFETCH(QString, style);
        QCOMPARE(GuiSetup::quickControlsStyle(QOperatingSystemVersion::OSType(system), windows11), style);
        // The two functions take the same pair of arguments in opposite order. The widget style is
        // Fusion for all four rows, including the one whose Quick style is Universal.
        QCOMPARE(GuiSetup::widgetStyleName(windows11, QOperatingSystemVersion::OSType(system)), QStringLiteral("Fusion"));
    }

    void testControlsComeUpInFusion()
    {
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Fusion"));
        QQmlEngine engine;
        // The engine is prepared before setData, since that call compiles the source and resolves
        // its import at once.
        GuiSetup::setUpEngine(&engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick.Controls; Button {}", QUrl());
        // create() hands ownership to the caller. Declared after the engine and the component, the
        // button is destroyed before them when the test ends.
        std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        // Fusion draws a button's background with its own panel type
        const auto *background = button->property("background").value<QObject *>();
        QVERIFY(background);
        QVERIFY2(QString::fromLatin1(background->metaObject()->className()).contains(QLatin1String("ButtonPanel")),
                 background->metaObject()->className());
    }

    void testQmlImportPathIsBesideTheProgram()
    {
        QCOMPARE(GuiSetup::qmlImportPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    }

    void testBundledFontsRegister()
    {
        // The capture starts before registration so that a failed font is seen. The family lookup
        // that follows proves that at least Open Sans really reached the font database.
        Test::LogCapture log;
        GuiSetup::registerFonts();
        QVERIFY(!log.hasWarning(QStringLiteral("Failed to register bundled font")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Open Sans")));
    }

    void testUiLanguage_data()
    {
        // Languages are tried in order of preference. An unsupported pt_BR lets it_IT win as "it",
        // but de_AT followed by "de" ends at en_GB, so a bare language after its own unmatched
        // territory does not count. Bare "en" means en_US, while en_AU and an empty list give
        // en_GB.
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("code");
        QTest::newRow("territory seen first") << QStringList{"de_AT", "de"} << "en_GB";
        QTest::newRow("supported territory") << QStringList{"de_DE", "de"} << "de";
        QTest::newRow("bare english") << QStringList{"en"} << "en_US";
        QTest::newRow("unsupported english") << QStringList{"en_AU"} << "en_GB";
        QTest::newRow("canadian french") << QStringList{"fr_CA"} << "fr_CA";
        QTest::newRow("second choice") << QStringList{"pt_BR", "it_IT"} << "it";
        QTest::newRow("nothing") << QStringList{} << "en_GB";
    }

    void testUiLanguage()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, code);
        Test::LogCapture log;
        QCOMPARE(varentaUiLanguage(languages), code);
    }

    void testThemeInstancesRelayDarkMode()
    {
        // Two instances show that each one relays the singleton's signal by itself, exactly once.
        // The counts are read without running the event loop, so a queued relay would still show 0
        // here.
        VarentaTheme first;
        VarentaTheme second;
        QSignalSpy firstChanged(&first, &BaseTheme::themeColorsChanged);
        QSignalSpy secondChanged(&second, &BaseTheme::themeColorsChanged);
        emit Theme::instance()->darkModeChanged();
        QCOMPARE(firstChanged.size(), 1);
        QCOMPARE(secondChanged.size(), 1);
    }

    // The web engine maps some 20 MiB and makes an OpenGL context: only a login page loads it.
    void testWebEngineNotLoaded()
    {
        // On Linux this file lists the libraries mapped into the process. It covers the whole run
        // up to now, so a test added earlier that loads the web engine makes this one fail.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libQt6WebEngine"));
    }

    // Without the web engine's library the login page explains itself instead of staying blank.
    void testLoginPageWithoutWebEngine()
    {
        // Announced before createFrom because the warning is logged during that call. An expected
        // message is swallowed before the fail-on-warning rule of init() sees it, and the test
        // fails if the message never comes.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^The web login cannot be shown: .*no-such-webview")));
        const std::unique_ptr<LoginWebView> page(
            LoginWebView::createFrom(QDir::currentPath() + QStringLiteral("/no-such-webview.so")));
        QVERIFY(page);
        // The fallback page gets a URL like a working one would, and must take it without a
        // warning and keep its explanation.
        page->setUrl(QUrl(QStringLiteral("https://cloud.example.org/index.php/login/flow")));
        const auto *label = page->findChild<QLabel *>();
        QVERIFY(label);
        QVERIFY2(label->text().contains(QStringLiteral("could not be loaded")), qPrintable(label->text()));
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libQt6WebEngine"));
    }

    // OpenGL without a GPU device runs on the processor; a backend the user chose stands.
    void testOpenGlOnProcessor_data()
    {
        // An entry ending in "/" becomes a folder, another one an empty file. A name such as
        // renderD128 or card0 counts as a device; by-path/ and other do not. A non-empty backend
        // variable gives false even without a device.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("quickBackend");
        QTest::addColumn<QByteArray>("rhiBackend");
        QTest::addColumn<bool>("onProcessor");
        QTest::newRow("no device folder") << QStringList() << QByteArray() << QByteArray() << true;
        QTest::newRow("render node") << QStringList{ "by-path/", "renderD128" } << QByteArray() << QByteArray() << false;
        QTest::newRow("card node only") << QStringList{ "card0" } << QByteArray() << QByteArray() << false;
        QTest::newRow("no node") << QStringList{ "by-path/", "other" } << QByteArray() << QByteArray() << true;
        QTest::newRow("user's quick backend") << QStringList() << QByteArray("rhi") << QByteArray() << false;
        QTest::newRow("user's graphics api") << QStringList() << QByteArray() << QByteArray("opengl") << false;
    }

    void testOpenGlOnProcessor()
    {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, quickBackend);
        QFETCH(QByteArray, rhiBackend);
        QTemporaryDir dir;
        // The folder is created only along with an entry, so for an empty list the path does not
        // exist at all.
        const QString devices = dir.filePath(QStringLiteral("dri"));
        for (const QString &entry : std::as_const(entries)) {
            const QString path = devices + u'/' + entry;
            // For "by-path/" this creates the folder itself; for "card0" it creates just the
            // parent, and the next line adds the file.
            QVERIFY(QDir().mkpath(entry.endsWith(u'/') ? path : devices));
            QVERIFY(entry.endsWith(u'/') || QFile(path).open(QIODevice::WriteOnly));
        }
        const QByteArray savedQuick = qgetenv("QT_QUICK_BACKEND");
        const QByteArray savedRhi = qgetenv("QSG_RHI_BACKEND");
        // Most rows set the variables to an empty value, which has to count as no choice by the
        // user.
        qputenv("QT_QUICK_BACKEND", quickBackend);
        qputenv("QSG_RHI_BACKEND", rhiBackend);
        const bool onProcessor = GuiSetup::openGlRunsOnProcessor(devices);
        qputenv("QT_QUICK_BACKEND", savedQuick);
        qputenv("QSG_RHI_BACKEND", savedRhi);
        // Compared only after the environment is restored: a failed QTEST returns at once and
        // would leave the row's values to later tests.
        QTEST(onProcessor, "onProcessor");
    }
};

QTEST_MAIN(TestGuiSetup)
#include "tst_guisetup.moc"
