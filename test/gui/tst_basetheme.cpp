#include "guitestsupport.h"
#include "theme.h"
#include "varentatheme.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

// The brand theme: dark/light pairs picked at each call, the three icon path forms, fonts and the
// QML face.
class TestBaseTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
    }

    void testIconPathPrefix_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("qml") << "qml" << "qrc:///client/theme/";
        QTest::newRow("upper case") << "QML" << ":/client/theme/";
        QTest::newRow("empty") << "" << ":/client/theme/";
        QTest::newRow("tray") << "tray" << ":/client/theme/";
    }

    void testIconPathPrefix()
    {
        QFETCH(QString, type);
        QFETCH(QString, prefix);
        const VarentaTheme theme;
        QCOMPARE(theme.iconPathPrefix(type), prefix);
        QCOMPARE(theme.folderIcon(type), prefix + "vel/vel-folderIcon.svg");
        QCOMPARE(theme.syncOfflineIcon(type), prefix + "vel/vel-state-offline.svg");
    }

    void testIconsNameExistingResources()
    {
        const VarentaTheme theme;
        const auto qmlPrefix = QStringLiteral("qrc:///client/theme/");
        QCOMPARE(theme.moreIcon(), qmlPrefix + "vel/vel-more.svg");
        QCOMPARE(theme.syncArrowsIcon(), ":/client/theme/vel/vel-syncArrows.svg");
        QCOMPARE(theme.property("folderIcon").toString(), qmlPrefix + "vel/vel-folderIcon.svg");
        QCOMPARE(theme.iconSubfolder(), QString());
        // Every icon the theme names, in either form, is in the resources.
        int qmlIcons = 0;
        const auto *meta = &BaseTheme::staticMetaObject;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto value = meta->property(i).read(&theme).toString();
            if (value.startsWith(qmlPrefix)) {
                ++qmlIcons;
                QVERIFY2(QFile::exists(value.mid(3)), qPrintable(value));
            }
        }
        QCOMPARE(qmlIcons, 23);
        for (const auto &path : {theme.roundAvatarIcon(), theme.questionMarkIcon(), theme.addLiveBackupIcon(),
                                 theme.syncPausedIcon({}), theme.syncWarningIcon({}), theme.syncRunningIcon({}),
                                 theme.activityDeleteIcon().mid(3), theme.refreshIcon().mid(3), theme.infoIcon().mid(3)}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        QCOMPARE(QDir(":/client/theme/vel").entryList({"vel-*.svg"}).size(), 38);
    }

    void testColoredIcon_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("url");
        QTest::newRow("colour") << "#5FA8E0" << "image://svgimage-custom-color/vel/vel-website.svg/#5FA8E0";
        QTest::newRow("empty") << "" << "image://svgimage-custom-color/vel/vel-website.svg/";
    }

    void testColoredIcon()
    {
        QFETCH(QString, color);
        QFETCH(QString, url);
        VarentaTheme theme;
        QCOMPARE(theme.coloredIcon("vel-website.svg", color), url);
        QString fromMeta;
        QVERIFY(QMetaObject::invokeMethod(&theme, "coloredIcon", Q_RETURN_ARG(QString, fromMeta),
                                          Q_ARG(QString, "vel-website.svg"), Q_ARG(QString, color)));
        QCOMPARE(fromMeta, url);
        const auto method = theme.metaObject()->method(theme.metaObject()->indexOfMethod("coloredIcon(QString,QString)"));
        QCOMPARE(method.parameterNames(), (QList<QByteArray>{"fileName", "color"}));
    }

    void testColorsFollowDarkMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("colors"); // trayFontColor, buttonIconColor, logo, headerBanner, highlight, clipboard
        QTest::newRow("dark") << true
                              << QStringList{"#D6E4F5", "#5FA8E0", "qrc:///client/theme/vel/vel-VARENTA-logo-dark.svg",
                                             "#1E2126", "#009850",
                                             "image://svgimage-custom-color/vel/vel-clipboard.svg/#FFFFFF"};
        QTest::newRow("light") << false
                               << QStringList{"#001B41", "#003D8F", "qrc:///client/theme/vel/vel-VARENTA-logo.svg",
                                              "#FFFFFF", "#009850",
                                              "image://svgimage-custom-color/vel/vel-clipboard.svg/#001B41"};
    }

    void testColorsFollowDarkMode()
    {
        QFETCH(bool, dark);
        QFETCH(QStringList, colors);
        VarentaTheme first;
        VarentaTheme second;
        Test::setDarkMode(!dark);
        QSignalSpy firstChanged(&first, &BaseTheme::themeColorsChanged);
        QSignalSpy secondChanged(&second, &BaseTheme::themeColorsChanged);
        Test::setDarkMode(dark);
        QCOMPARE(Theme::instance()->darkMode(), dark);
        QCOMPARE(firstChanged.size(), 1);
        QCOMPARE(secondChanged.size(), 1);
        const QStringList actual{first.trayFontColor(), first.buttonIconColor(), first.velHeaderLogoIconThemed(),
                                 first.headerBannerColor(), first.highlightColor(), first.clipboardIconColored()};
        QCOMPARE(actual, colors);
        QCOMPARE(first.headerBannerColor(), first.trayBackgroundColor());
        // The QML face reads the same operations.
        QCOMPARE(first.property("trayFontColor").toString(), colors[0]);
        QCOMPARE(first.property("velHeaderLogoIconThemed").toString(), colors[2]);
    }

    void testQmlPropertiesNotifyOnlyForColours()
    {
        const VarentaTheme theme;
        const auto *meta = &BaseTheme::staticMetaObject;
        QStringList notifying;
        int constants = 0;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto property = meta->property(i);
            QVERIFY(!property.isWritable());
            if (property.hasNotifySignal()) {
                QCOMPARE(property.notifySignal().name(), QByteArray("themeColorsChanged"));
                notifying << QString::fromLatin1(property.name());
            } else {
                QVERIFY(property.isConstant());
                ++constants;
            }
        }
        QCOMPARE(notifying.size(), 19);
        QCOMPARE(constants, 24);
    }

    void testFonts()
    {
        const VarentaTheme theme;
        QCOMPARE(theme.fontSize(), "16px");
        QCOMPARE(theme.subtitleFontSize(), "20px");
        QCOMPARE(theme.titleFontSize(), "24px");
        QCOMPARE(theme.smallSpacing(), "8");
        QCOMPARE(theme.titleFontFamily(), "Segoe UI");
        const auto font = theme.font();
        QCOMPARE(font.family(), "Segoe UI");
        QCOMPARE(font.pixelSize(), 16);
        QCOMPARE(font.weight(), QFont::Normal);
        QCOMPARE(font.italic(), false);
        // One substitution: an argument that looks like a placeholder stays as it is.
        QCOMPARE(theme.fontStyleSheet("Segoe UI", "%2", "400", "#000000"),
                 "font-family: Segoe UI; font-size: %2; font-weight: 400; color: #000000; ");
    }
};

QTEST_MAIN(TestBaseTheme)
#include "tst_basetheme.moc"
