/*
 * Checks the branded theme object: its names and version texts, link addresses, change signals,
 * icons and their cache, and how it picks light or dark colours. One TestTheme object runs its
 * slots in declaration order under a QApplication, and initTestCase first redirects the user
 * folders and the registry store that the rest rely on. Tests of fixed texts read the shared
 * Theme::instance(), while those that call theme setters build a local theme, so no changed
 * setting leaks through the singleton. The application palette, the registry value and the Windows
 * 11 switch are process-wide; cleanup handles the last two between tests.
 */
#include "brandlinks.h"
#include "cirranetheme.h"
#include "configfile.h"
#include "testutils.h"

#include "platform/osversion.h"
#include "platform/registry.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// Relative to HKEY_CURRENT_USER, which setAppsUseLightTheme passes separately. The raw string
// keeps the backslashes single.
const auto personalizeKey = QStringLiteral(R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)");

// Opens the protected image helpers to the tests.
class TestableTheme : public CirraneTheme
{
public:
    using Theme::themeIcon;
    using Theme::themeImagePath;
};

// Writes the value as a DWORD, or deletes it when given nullopt, so a test can tell "absent" from
// 0 and 1. QVERIFY needs a void function and on failure returns from this helper, not from its
// caller; the calling test runs on, though it is already marked as failed.
void setAppsUseLightTheme(const std::optional<quint32> &value)
{
    // Creating rather than opening the key lets the first caller work on a store that has no such
    // key yet.
    const auto key = Platform::Registry::createKey(HKEY_CURRENT_USER, personalizeKey);
    QVERIFY(key);
    if (value) {
        QVERIFY(Platform::Registry::setValue(*key, QStringLiteral("AppsUseLightTheme"),
                                             Platform::RegistryValue::dword(*value)));
    } else {
        Platform::Registry::deleteValue(*key, QStringLiteral("AppsUseLightTheme"));
    }
}

// Starts from the current application palette, so roles other than Window keep whatever an earlier
// test left there. Tests that depend on another role set it themselves. The colour goes into the
// active, inactive and disabled groups alike.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

// The square fills the whole 16 by 16 canvas, so a sample from the middle shows the fill colour
// without blended edges. QColor::name() gives the #rrggbb form that SVG accepts, for example
// #000000 for black.
QString writeSvgSquare(const QString &folder, const QColor &color)
{
    const QString path = folder + QStringLiteral("/square.svg");
    Test::writeFile(folder, QStringLiteral("square.svg"),
                    QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                                   "<rect width=\"16\" height=\"16\" fill=\"%1\"/></svg>")
                        .arg(color.name())
                        .toUtf8());
    return path;
}

// Halves the pixmap's own pixel size, so a 16 by 16 pixmap is read at (8, 8). The pixmap must not
// be null, because a null image has no pixel to read.
QColor centre(const QPixmap &pixmap)
{
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

} // namespace

// Holds the temporary folder of the redirected registry as a member, so the folder lives as long
// as the test object and outlasts the last cleanup call.
class TestTheme : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _registry;

private slots:
    // QTest calls this once before the other slots. The redirection has to come before the first
    // Theme::instance() call and before any helper writes to the registry; otherwise the run would
    // depend on the user's own settings and change them.
    void initTestCase()
    {
        Test::isolateUserFolders();
        Platform::Registry::setStoreFolder(_registry.path());
        // The first instance of the process: nothing has touched it yet.
        QVERIFY(Theme::instance()->forceOverrideServerUrl());
        // The singleton is handed out as the base class; the cast shows that the branded subclass
        // stands behind it, which the expected texts below depend on.
        QVERIFY(qobject_cast<CirraneTheme *>(Theme::instance()));
    }

    // QTest runs this after each test function and each data row, even when a check failed, so the
    // switch and registry value set by the dark mode tests do not reach the next one. The
    // application palette is not put back here.
    void cleanup()
    {
        Platform::setWindows11OrGreaterForTesting({});
        setAppsUseLightTheme(std::nullopt);
    }

    // The brand name appears in three shapes: with spaces for display and the client folder,
    // joined for the short name, and in lower case with hyphens for the configuration file.
    void testNamesAndVersionTexts()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(theme->appName(), QStringLiteral("Varenta Solvane Kesh"));
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Varenta Solvane Kesh"));
        QCOMPARE(theme->defaultClientFolder(), QStringLiteral("Varenta Solvane Kesh"));
        QCOMPARE(theme->appShortName(), QStringLiteral("VarentaSolvaneKesh"));
        QCOMPARE(theme->configFileName(), QStringLiteral("varenta-solvane-kesh.cfg"));
        // The version text carries suffix and build number, while about() below shows the bare
        // 33.0.7 and aboutInfo() shows 33.0.7stable. A version bump has to change these
        // expectations together with those in testVersionSwitchOutput.
        QCOMPARE(theme->version(), QStringLiteral("33.0.7stable (build 20261104)"));
        QCOMPARE(theme->versionSuffix(), QStringLiteral("stable"));
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->about(), QStringLiteral("<p>Varenta Solvane Kesh 33.0.7</p>"));
        QVERIFY(theme->aboutInfo().startsWith(QStringLiteral("Varenta Solvane Kesh Desktop Client Version 33.0.7stable")));
        // The suffix plug-in sits beside the test program; without library paths none is found.
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        // The same call is checked twice, with no search path and then with the program's folder,
        // which shows that the plug-in is looked up on each call and not remembered from the
        // first.
        QCoreApplication::setLibraryPaths({});
        QVERIFY(theme->aboutInfo().contains(QStringLiteral("<p><small>Using virtual files plugin: off</small></p><br>")));
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
        QVERIFY(theme->aboutInfo().contains(QStringLiteral("<p><small>Using virtual files plugin: suffix</small></p><br>")));
        // Qt finds its own plug-ins through these paths as well, so later tests need the saved
        // list back.
        QCoreApplication::setLibraryPaths(libraryPaths);
        QVERIFY(theme->aboutDetails().contains(QStringLiteral("<p>This release was supplied by Varenta SE.</p>")));
        QVERIFY(theme->aboutDetails().endsWith(theme->gitSHA1()));
        // The link must end in the full 40-digit revision while the visible text has 6 digits. The
        // date follows the compiler's __DATE__ layout, which pads the day with a space: "Nov  4
        // 2026" matches because [ 1-3] takes the padding and [0-9] the 4.
        QVERIFY(QRegularExpression(QStringLiteral("^<p><small>Built from Git revision <a href=\"[^\"]+/([0-9a-f]{40})\">"
                                                  "([0-9a-f]{6})</a> on [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}, "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} using Qt 6\\.[0-9.]+, .*</small></p>$"))
                    .match(theme->gitSHA1())
                    .hasMatch());
        QVERIFY(QUrl(theme->wizardUrlHint()).isValid() && !theme->wizardUrlHint().isEmpty());
    }

    void testVersionSwitchOutput()
    {
        const QStringList lines = Theme::instance()->versionSwitchOutput().split(QLatin1Char('\n'));
        // Six lines of text, each closed by a line feed, split into seven pieces. The last piece
        // is therefore empty, which the final check confirms.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("Varenta Solvane Kesh version 33.0.7stable (build 20261104)"));
        QVERIFY(QRegularExpression(QStringLiteral("^Git revision [0-9a-f]{40}$")).match(lines[1]).hasMatch());
        // qVersion() is the Qt library loaded at run time and QT_VERSION_STR the one compiled
        // against. They may differ, so the expected text takes both from their sources instead of
        // naming a number.
        QCOMPARE(lines[2], QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()),
                                                                                   QStringLiteral(QT_VERSION_STR)));
        // Holds when the test runs with Qt's offscreen platform, for instance through
        // QT_QPA_PLATFORM or the -platform option; with a desktop platform plug-in this line
        // fails.
        QCOMPARE(lines[3], QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QVERIFY(lines[4].startsWith(QStringLiteral("Using '")));
        QVERIFY(lines[5].startsWith(QStringLiteral("Running on ")) && lines[5].endsWith(QSysInfo::currentCpuArchitecture()));
        QVERIFY(lines[6].isEmpty());
    }

    // The status column is an int so that rows can also hold values next to the known range of 0
    // to 9. For -1 and 10 the expected text is empty. The numbers tie the test to the order of the
    // enum: inserting a status in the middle shifts the rows after it.
    void testStatusHeaderText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << QStringLiteral("Sync status is unknown");
        QTest::newRow("not yet started") << 1 << QStringLiteral("Waiting to start syncing");
        QTest::newRow("prepare") << 2 << QStringLiteral("Preparing to sync");
        QTest::newRow("running") << 3 << QStringLiteral("Sync is running");
        QTest::newRow("abort requested") << 4 << QStringLiteral("Stopping sync");
        QTest::newRow("success") << 5 << QStringLiteral("Sync was successful");
        QTest::newRow("problem") << 6 << QStringLiteral("Sync was successful but some files were ignored");
        QTest::newRow("error") << 7 << QStringLiteral("Error occurred during sync");
        QTest::newRow("setup error") << 8 << QStringLiteral("Error occurred during setup");
        QTest::newRow("paused") << 9 << QStringLiteral("Sync is paused");
        QTest::newRow("above the range") << 10 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void testStatusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(Theme::instance()->statusHeaderText(static_cast<SyncResult::Status>(status)), text);
    }

    // The first two rows differ in the trailing slash: one is added after "desktop", but an
    // address that already ends in a slash does not get a second. Without a help address the
    // result stays empty instead of becoming a bare "/conflicts.html".
    void testConflictHelpUrl_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help address") << "https://help.example.org/desktop" << "https://help.example.org/desktop/conflicts.html";
        QTest::newRow("help address with slash") << "https://help.example.org/" << "https://help.example.org/conflicts.html";
        QTest::newRow("no help address") << QString() << QString();
    }

    void testConflictHelpUrl()
    {
        QFETCH(QString, help);
        QFETCH(QString, expected);
        // The address is replaced process-wide, not per theme object, so the last line of this
        // test has to take the replacement away again.
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, help);
        QCOMPARE(Theme::instance()->helpUrl(), help);
        QCOMPARE(Theme::instance()->conflictHelpUrl(), expected);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, std::nullopt);
    }

    void testOverrideServerUrl()
    {
        CirraneTheme theme;
        QSignalSpy changed(&theme, &Theme::overrideServerUrlChanged);
        // Enclosing quotes are stripped before the value is stored, so the getter returns the bare
        // address.
        theme.setOverrideServerUrl(QStringLiteral("\"https://one.example\""));
        QCOMPARE(theme.overrideServerUrl(), QStringLiteral("https://one.example"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!theme.multipleOverrideServers());

        // With its stray quote stripped this equals the stored address. The setter compares after
        // cleaning, so no second signal comes.
        theme.setOverrideServerUrl(QStringLiteral("https://one.example\""));
        QCOMPARE(changed.size(), 1);

        // An empty array is a new value and emits, yet it does not count as several servers; the
        // array with two entries does. Together with the first call that makes three signals.
        theme.setOverrideServerUrl(QStringLiteral("[]"));
        QVERIFY(!theme.multipleOverrideServers());
        theme.setOverrideServerUrl(QStringLiteral("[\"https://one.example\",\"https://two.example\"]"));
        QVERIFY(theme.multipleOverrideServers());
        QCOMPARE(changed.size(), 3);

        // Turns on the category's debug output so that the parse message reaches QTest.
        // ignoreMessage has to be registered before the setter runs, and it fails the test if the
        // message does not arrive, so this proves that a plain address takes the failed-parse path
        // and ends up as a single server.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.gui.theme.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
                                             "^Parsing array of server urls from APPLICATION_SERVER_URL failed: \\d+ ")));
        theme.setOverrideServerUrl(QStringLiteral("https://plain.example"));
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!theme.multipleOverrideServers());
    }

    void testSetterSignals()
    {
        CirraneTheme theme;
        QVERIFY(theme.forceOverrideServerUrl());
        QSignalSpy force(&theme, &Theme::forceOverrideServerUrlChanged);
        QSignalSpy vfs(&theme, &Theme::vfsEnabledChanged);
        QSignalSpy loginFlow(&theme, &Theme::startLoginFlowAutomaticallyChanged);
        QSignalSpy mono(&theme, &Theme::systrayUseMonoIconsChanged);

        // These three calls repeat the starting values, so they must stay silent. Sizes cannot be
        // negative, so a sum of 0 means that none of the three signals was sent.
        theme.setForceOverrideServerUrl(true);
        theme.setVfsEnabled(false);
        theme.setStartLoginFlowAutomatically(false);
        QCOMPARE(force.size() + vfs.size() + loginFlow.size(), 0);

        theme.setForceOverrideServerUrl(false);
        theme.setVfsEnabled(true);
        theme.setStartLoginFlowAutomatically(true);
        QCOMPARE(force.size(), 1);
        QCOMPARE(vfs.size(), 1);
        QCOMPARE(loginFlow.size(), 1);
        QVERIFY(!theme.forceOverrideServerUrl() && theme.isVfsEnabled() && theme.startLoginFlowAutomatically());

        // Unlike the three setters above, this one emits on every call, even when the value stays
        // false.
        theme.setSystrayUseMonoIcons(false);
        theme.setSystrayUseMonoIcons(false);
        QCOMPARE(mono.size(), 2);
    }

    void testImagePathsAndUrls()
    {
        TestableTheme theme;
        // Covers a negative, a zero and two ordinary sizes with both menu settings: eight
        // combinations that must give the same path, since one SVG serves any size.
        for (const int size : {-1, 0, 16, 64}) {
            for (const bool menu : {false, true}) {
                QCOMPARE(theme.themeImagePath(QStringLiteral("ok"), size, menu), QStringLiteral(":/client/theme/colored/ok.svg"));
            }
        }
        QCOMPARE(theme.ok(), QUrl(QStringLiteral("qrc:/client/theme/colored/ok.svg")));
        QCOMPARE(theme.ok().scheme(), QStringLiteral("qrc"));
        QCOMPARE(theme.ok().path(), QStringLiteral("/client/theme/colored/ok.svg"));

        // Every image the theme names is among the branding's images.
        const QList<QUrl> urls = {theme.error(), theme.folderOffline(), theme.offline(), theme.ok(), theme.pause(),
                                  theme.sync(), theme.warning(), theme.stateOnlineImageSource(),
                                  theme.stateOfflineImageSource(), theme.statusOnlineImageSource(),
                                  theme.statusDoNotDisturbImageSource(), theme.statusAwayImageSource(),
                                  theme.statusBusyImageSource(), theme.statusInvisibleImageSource(),
                                  theme.syncStatusError(), theme.syncStatusOk(), theme.syncStatusPause(),
                                  theme.syncStatusRunning(), theme.syncStatusWarning()};
        for (const QUrl &url : urls) {
            // QFile reads resources under a ":" prefix, not the qrc scheme, so
            // qrc:/client/theme/colored/ok.svg is looked up as :/client/theme/colored/ok.svg.
            // VERIFY2 prints the address that has no image.
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
        }
        QVERIFY(theme.monoIconsAvailable());
        QVERIFY(!theme.applicationIcon().isNull());
    }

    // Uses QIcon::cacheKey() to tell a cached icon from a rebuilt one: copies of one icon share
    // the key, while an icon built anew gets another, even from the same image.
    void testIconCache()
    {
        TestableTheme theme;
        const QIcon first = theme.themeIcon(QStringLiteral("state-ok"));
        QCOMPARE(first.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}}));
        QCOMPARE(theme.themeIcon(QStringLiteral("state-ok")).cacheKey(), first.cacheKey());

        theme.setSystrayUseMonoIcons(true);
        const QIcon mono = theme.themeIcon(QStringLiteral("state-ok"), true);
        QVERIFY(mono.cacheKey() != first.cacheKey());
        QCOMPARE(theme.themeIcon(QStringLiteral("state-ok"), true).cacheKey(), mono.cacheKey());
        // Without the mono switch the tray asks for the coloured flavour, cached once.
        theme.setSystrayUseMonoIcons(false);
        QCOMPARE(theme.themeIcon(QStringLiteral("state-ok"), true).cacheKey(), first.cacheKey());

        // The coloured image and the tray's white one really differ.
        QVERIFY(first.pixmap(32).toImage() != mono.pixmap(32).toImage());
    }

    // The two columns are separate because the folder and sync icons do not always correspond: a
    // setup error shows "offline" for the folder but "state-error" for sync. The value 42 lies
    // outside the enum and falls back to the error icons.
    void testStateIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folderIcon");
        QTest::addColumn<QString>("syncIcon");
        QTest::newRow("undefined") << 0 << "warning" << "state-warning";
        QTest::newRow("not yet started") << 1 << "sync" << "state-sync";
        QTest::newRow("prepare") << 2 << "ok" << "state-ok";
        QTest::newRow("running") << 3 << "sync" << "state-sync";
        QTest::newRow("abort requested") << 4 << "pause" << "state-pause";
        QTest::newRow("success") << 5 << "ok" << "state-ok";
        QTest::newRow("problem") << 6 << "warning" << "state-warning";
        QTest::newRow("error") << 7 << "error" << "state-error";
        QTest::newRow("setup error") << 8 << "offline" << "state-error";
        QTest::newRow("paused") << 9 << "pause" << "state-pause";
        QTest::newRow("out of range") << 42 << "error" << "state-error";
    }

    void testStateIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, folderIcon);
        QFETCH(QString, syncIcon);
        TestableTheme theme;
        const auto state = static_cast<SyncResult::Status>(status);
        // Equal keys mean that both calls returned the same cached icon, so this relies on the
        // caching checked in testIconCache. If icons were rebuilt per call, the keys would differ
        // even for the right image.
        QCOMPARE(theme.folderStateIcon(state).cacheKey(), theme.themeIcon(folderIcon).cacheKey());
        QCOMPARE(theme.syncStateIcon(state).cacheKey(), theme.themeIcon(syncIcon).cacheKey());
        theme.setSystrayUseMonoIcons(true);
        QCOMPARE(theme.syncStateIcon(state, true).cacheKey(), theme.themeIcon(syncIcon, true).cacheKey());
    }

    // The high-density name is chosen when two conditions hold: the device has a ratio of 2 and
    // the @2x file exists. With "a.png" both hold; "b.png" has no @2x twin and keeps its name, as
    // does "a.png" on a device of ratio 1. A name without an extension comes back unchanged.
    void testHidpiFileName()
    {
        Test::TemporaryTree dir;
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("a.png"), "1x"));
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("a@2x.png"), "2x"));
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("b.png"), "1x"));
        QImage doubleDensity(4, 4, QImage::Format_ARGB32);
        doubleDensity.setDevicePixelRatio(2.0);
        QImage singleDensity(4, 4, QImage::Format_ARGB32);

        QCOMPARE(Theme::hidpiFileName(dir.file(QStringLiteral("a.png")), &doubleDensity), dir.file(QStringLiteral("a@2x.png")));
        QCOMPARE(Theme::hidpiFileName(dir.file(QStringLiteral("b.png")), &doubleDensity), dir.file(QStringLiteral("b.png")));
        QCOMPARE(Theme::hidpiFileName(dir.file(QStringLiteral("a.png")), &singleDensity), dir.file(QStringLiteral("a.png")));
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("noextension"), &doubleDensity), QStringLiteral("noextension"));
        QVERIFY(Theme::isHidpi(&doubleDensity));
        QVERIFY(!Theme::isHidpi(&singleDensity));
        // This overload takes a background colour and a bare file name: black is dark, so the path
        // leads to the white images.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok.svg"), QColor(Qt::black), &singleDensity),
                 QStringLiteral(":/client/theme/white/state-ok.svg"));
    }

    void testColorDarkness()
    {
        QCOMPARE(Theme::getColorDarkness(Qt::black), 1.0);
        QCOMPARE(Theme::getColorDarkness(Qt::white), 0.0);
        const QColor grey(128, 128, 128);
        // Darkness is 1 minus brightness: 1 - 128/255 is about 0.498, just under one half, so this
        // grey counts as light. For 127 it is about 0.502, which counts as dark. The two
        // neighbours pin the limit between them.
        QVERIFY(qAbs(Theme::getColorDarkness(grey) - 0.498) < 0.001);
        QVERIFY(!Theme::isDarkColor(grey));
        QVERIFY(Theme::isDarkColor(QColor(127, 127, 127)));
        // A dark background gets a fixed light blue; a light one keeps the palette's own link
        // colour, read here at run time because the palette varies between systems and tests.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::black), QColor(97, 147, 220));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::white), QGuiApplication::palette().color(QPalette::Link));
    }

    // A link without a style gains one, and a six-digit colour is exchanged in place, so running
    // the replacement again adds no second style. A three-digit colour is left as it is, and so is
    // text without links.
    void testReplaceLinkColorString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain link") << "see <a href='x'>x</a> and <a href='y'>y</a>"
                                    << "see <a style='color:#1a2b3c;' href='x'>x</a> and <a style='color:#1a2b3c;' href='y'>y</a>";
        QTest::newRow("coloured link") << "<a style='color:#ABCDEF;' href='x'>x</a>"
                                       << "<a style='color:#1a2b3c;' href='x'>x</a>";
        QTest::newRow("short colour") << "<a style='color:#abc;' href='x'>x</a>"
                                      << "<a style='color:#abc;' href='x'>x</a>";
        QTest::newRow("no link") << "plain text" << "plain text";
    }

    void testReplaceLinkColorString()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The text is changed in place. QFETCH makes a local copy, so the data row itself stays
        // untouched.
        Theme::replaceLinkColorString(text, QColor(0x1a, 0x2b, 0x3c));
        QCOMPARE(text, expected);
    }

    void testColorAwareImages()
    {
        Test::TemporaryTree dir;
        const QString square = writeSvgSquare(dir.path(), Qt::black);
        // Both roles are set explicitly because a default palette takes its colours from the
        // application, which would let the desktop's theme decide the outcome. In each palette the
        // two roles pull in the same direction from the colour under test.
        QPalette darkBase;
        darkBase.setColor(QPalette::Base, Qt::black);
        darkBase.setColor(QPalette::HighlightedText, Qt::white);
        QPalette lightBase;
        lightBase.setColor(QPalette::Base, Qt::white);
        lightBase.setColor(QPalette::HighlightedText, Qt::black);

        const QIcon onDark = Theme::createColorAwareIcon(square, darkBase, QSize(16, 16));
        // The source square is black, so white here proves that the image was inverted for the
        // dark base. On the light base the black has to survive, also in the disabled state.
        QCOMPARE(centre(onDark.pixmap(16, QIcon::Normal, QIcon::Off)), QColor(Qt::white));
        QCOMPARE(centre(onDark.pixmap(16, QIcon::Selected, QIcon::On)), QColor(Qt::white));
        const QIcon onLight = Theme::createColorAwareIcon(square, lightBase, QSize(16, 16));
        QCOMPARE(centre(onLight.pixmap(16, QIcon::Normal, QIcon::Off)), QColor(Qt::black));
        QCOMPARE(centre(onLight.pixmap(16, QIcon::Disabled, QIcon::On)), QColor(Qt::black));

        QCOMPARE(centre(Theme::createColorAwarePixmap(square, darkBase)), QColor(Qt::white));
        QCOMPARE(centre(Theme::createColorAwarePixmap(square, lightBase)), QColor(Qt::black));
    }

    void testDarkModeFromWindowColour()
    {
        CirraneTheme theme;
        setAppsUseLightTheme(0); // not read from Windows 11 on
        // The registry value above asks for dark while the window is white, so a light result
        // shows that the window colour decides.
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        QVERIFY(!theme.darkMode());
        // The spy starts after the first darkMode() call, so the count covers what the palette
        // change alone triggers. A second connection would make it 2.
        QSignalSpy changed(&theme, &Theme::darkModeChanged);
        theme.darkMode(); // connecting again adds nothing
        // A window of (30, 30, 30) has a darkness of 1 - 30/255, about 0.88, which is well on the
        // dark side.
        QGuiApplication::setPalette(paletteWithWindow(QColor(30, 30, 30)));
        QCOMPARE(changed.size(), 1);
        QVERIFY(theme.darkMode());
        QCOMPARE(theme.systemPalette().value(QStringLiteral("window")).value<QColor>(), QColor(30, 30, 30));
    }

    void testDarkPaletteBeforeWindows11()
    {
        // Takes the path for systems before Windows 11 whatever machine runs the test. The white
        // window stays in place while the registry value goes from 1 to 0, so the switch to dark
        // can come only from the registry, which is read again on each call.
        Platform::setWindows11OrGreaterForTesting(false);
        CirraneTheme theme;
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        setAppsUseLightTheme(1);
        QVERIFY(!theme.darkMode());

        setAppsUseLightTheme(0);
        QVERIFY(theme.darkMode());
        const QVariantMap palette = theme.systemPalette();
        QCOMPARE(palette.size(), 20);
        QCOMPARE(palette.value(QStringLiteral("window")).value<QColor>(), QColor(53, 53, 53));
        QCOMPARE(palette.value(QStringLiteral("base")).value<QColor>(), QColor(42, 42, 42));
        QCOMPARE(palette.value(QStringLiteral("toolTipText")).value<QColor>(), QColor(53, 53, 53));
        QCOMPARE(palette.value(QStringLiteral("brightText")).value<QColor>(), QColor(Qt::red));
        // The theme's dark colours are also installed as the application palette, replacing the
        // white window set above, so widgets and the returned map agree.
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));
    }

    void testLightModeWindowText()
    {
        CirraneTheme theme;
        // Green is a marker that the theme would not choose. When systemPaletteHasChanged() has
        // run in light mode, it must be gone from all three colour groups, not just the active
        // one.
        QPalette palette = paletteWithWindow(Qt::white);
        palette.setColor(QPalette::WindowText, Qt::green);
        QGuiApplication::setPalette(palette);
        theme.systemPaletteHasChanged();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(QGuiApplication::palette().color(group, QPalette::WindowText), QColor(QStringLiteral("#001B40")));
        }
    }

    void testWizardImages()
    {
        const Theme *theme = Theme::instance();
        QVERIFY(!theme->wizardHeaderLogo().isNull());
        QVERIFY(!theme->wizardApplicationLogo().isNull());
        QCOMPARE(theme->wizardHeaderBanner().size(), QSize(750, 78));
        QVERIFY(!theme->customMedia(Theme::tDSetupTop).isValid());
        // The number 7 is not a medium the theme knows, so it must give an invalid QVariant, just
        // like a known medium that has no content.
        QVERIFY(!theme->customMedia(static_cast<Theme::CustomMediaType>(7)).isValid());
    }

    void testShowVirtualFilesOption()
    {
        // No plug-in is available here, so only the experimental options show it.
        QVERIFY(!Theme::instance()->showVirtualFilesOption());
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("showExperimentalOptions"), true);
        // Writes the setting to disk at once; otherwise it could still sit in this QSettings
        // object when the theme reads the configuration. The file lies in the isolated user
        // folders, and the value remains there for tests that run later.
        settings.sync();
        QVERIFY(Theme::instance()->showVirtualFilesOption());
    }
};

// A full QApplication is needed because the tests use palettes, icons and pixmaps, and it must
// exist before the first of them. The return value of qExec is 0 when no test failed, so it serves
// as the exit code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestTheme test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme.moc"
