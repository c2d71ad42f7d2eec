/*
 * Checks what a theme returns through direct C++ calls, through its Qt properties and through an
 * invocation by name. Slots ending in _data fill a table, and QtTest runs the slot of the same
 * name once per row, handing the columns over through QFETCH. The dark or light mode is state
 * shared by the theme objects of the process, so the tests of mode-dependent colours set it
 * themselves before comparing. Icon paths are also looked up in the compiled resources, and the
 * meta-object is walked so that a newly added property cannot go unnoticed.
 */
#include "guitestsupport.h"
#include "theme.h"
#include "varentatheme.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace TDC;

using ThemeOperation = std::function<QString(const BaseTheme &)>;
using DarkAndLight = std::pair<QString, QString>;
// QtTest carries column values as QVariant, so both column types are declared as metatypes. The
// aliases matter here: the comma inside std::pair<QString, QString> would be read by the macro as
// a second argument.
Q_DECLARE_METATYPE(ThemeOperation)
Q_DECLARE_METATYPE(DarkAndLight)

namespace {
// The base theme's own values, beneath any brand.
class PlainTheme : public BaseTheme
{
public:
    // A recognisable name with no mode in it: velHeaderLogoIconThemed is expected to hand back
    // exactly this string in dark and in light mode when a theme brings no themed logo of its own.
    QString velHeaderLogoIcon() const override { return QStringLiteral("plain-logo.svg"); }
};
} // namespace

// The brand theme: dark/light pairs picked at each call, the three icon path forms, fonts and the
// QML face.
class TestBaseTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QtTest calls this once before the first test function, so the isolation is in place
        // before any theme is constructed.
        Test::isolateGuiUserFolders();
    }

    void testIconPathPrefix_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("qml") << "qml" << "qrc:///client/theme/";
        // The match is case-sensitive: only the exact lower-case "qml" yields the qrc URL, and
        // every other type in this table gets the resource path that QFile understands.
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
        // A property read has no way to pass a type, so the property has to settle on one form,
        // the one for QML.
        QCOMPARE(theme.property("folderIcon").toString(), qmlPrefix + "vel/vel-folderIcon.svg");
        QCOMPARE(theme.iconSubfolder(), QString());
        // Every icon the theme names, in either form, is in the resources.
        int qmlIcons = 0;
        const auto *meta = &BaseTheme::staticMetaObject;
        // Starting at propertyOffset() leaves out what QObject declares, such as objectName. The
        // meta-object is that of BaseTheme, but read() runs on the brand object, so overridden
        // getters supply the values.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto value = meta->property(i).read(&theme).toString();
            if (value.startsWith(qmlPrefix)) {
                ++qmlIcons;
                QVERIFY2(QFile::exists(value.mid(3)), qPrintable(value));
            }
        }
        // Without an exact number the loop could pass having checked nothing, for instance after a
        // change of prefix. A new property that returns a qrc icon has to be counted here.
        QCOMPARE(qmlIcons, 23);
        // Getters called directly, in both forms: the first six results go to QFile as they are,
        // the last three are qrc URLs and lose their scheme first.
        for (const auto &path : {theme.roundAvatarIcon(), theme.questionMarkIcon(), theme.addLiveBackupIcon(),
                                 theme.syncPausedIcon({}), theme.syncWarningIcon({}), theme.syncRunningIcon({}),
                                 theme.activityDeleteIcon().mid(3), theme.refreshIcon().mid(3), theme.infoIcon().mid(3)}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // The checks above only show that named icons exist. This count also notices an icon file
        // added to or dropped from the resource folder, so it changes together with the set of
        // files.
        QCOMPARE(QDir(":/client/theme/vel").entryList({"vel-*.svg"}).size(), 38);
    }

    void testColoredIcon_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("url");
        QTest::newRow("colour") << "#5FA8E0" << "image://svgimage-custom-color/vel/vel-website.svg/#5FA8E0";
        // Without a colour the slash after the file name remains, so the URL keeps the same number
        // of segments.
        QTest::newRow("empty") << "" << "image://svgimage-custom-color/vel/vel-website.svg/";
    }

    void testColoredIcon()
    {
        QFETCH(QString, color);
        QFETCH(QString, url);
        VarentaTheme theme;
        QCOMPARE(theme.coloredIcon("vel-website.svg", color), url);
        QString fromMeta;
        // Calls by name, the way a dynamic caller reaches the method. invokeMethod returns false
        // when no invokable method matches the name and argument types, so this fails if the
        // method is no longer exposed to the meta-object.
        QVERIFY(QMetaObject::invokeMethod(&theme, "coloredIcon", Q_RETURN_ARG(QString, fromMeta),
                                          Q_ARG(QString, "vel-website.svg"), Q_ARG(QString, color)));
        QCOMPARE(fromMeta, url);
        // The signature must be in normalized form, without const or references. If it is not
        // found the index is -1, the method is invalid and its empty name list fails the next
        // comparison.
        const auto method = theme.metaObject()->method(theme.metaObject()->indexOfMethod("coloredIcon(QString,QString)"));
        // moc takes these names from the declaration, so renaming a parameter there is enough to
        // fail this line.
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
        // Starting from the opposite mode makes the later switch a real change, whatever mode an
        // earlier row or test left behind. The spies are created after this call so that they do
        // not count it.
        Test::setDarkMode(!dark);
        QSignalSpy firstChanged(&first, &BaseTheme::themeColorsChanged);
        QSignalSpy secondChanged(&second, &BaseTheme::themeColorsChanged);
        Test::setDarkMode(dark);
        QCOMPARE(Theme::instance()->darkMode(), dark);
        // Two theme objects are watched because each one has to announce the switch itself, and
        // exactly once.
        QCOMPARE(firstChanged.size(), 1);
        QCOMPARE(secondChanged.size(), 1);
        // Compared position by position with the colors column, so this order and the one in the
        // data rows must change together.
        const QStringList actual{first.trayFontColor(), first.buttonIconColor(), first.velHeaderLogoIconThemed(),
                                 first.headerBannerColor(), first.highlightColor(), first.clipboardIconColored()};
        QCOMPARE(actual, colors);
        // True of the brand only: there both are #1E2126 in dark mode, while the plain theme has
        // #333844 for the banner and #1E2126 for the tray.
        QCOMPARE(first.headerBannerColor(), first.trayBackgroundColor());
        // The QML face reads the same operations.
        QCOMPARE(first.property("trayFontColor").toString(), colors[0]);
        QCOMPARE(first.property("velHeaderLogoIconThemed").toString(), colors[2]);
    }

    void testColoursOfBothThemesInBothModes_data()
    {
        QTest::addColumn<ThemeOperation>("operation");
        QTest::addColumn<DarkAndLight>("plain");
        QTest::addColumn<DarkAndLight>("brand");
        // The typed parameters do the converting: a member function pointer becomes a
        // ThemeOperation and each braced list a DarkAndLight. Streaming into a row requires the
        // exact column type, which neither would have by itself.
        const auto row = [](const char *name, ThemeOperation operation, DarkAndLight plain, DarkAndLight brand) {
            QTest::newRow(name) << operation << plain << brand;
        };
        // In every pair the dark value comes first and the light one second. The first pair
        // belongs to PlainTheme, the second to VarentaTheme.
        row("fontColor", &BaseTheme::fontColor, {"#D6E4F5", "#000000"}, {"#D6E4F5", "#000000"});
        row("accentFontColor", &BaseTheme::accentFontColor, {"#5FA8E0", "#104996"}, {"#5FA8E0", "#104996"});
        row("inputTextColor", &BaseTheme::inputTextColor, {"#A8B4C6", "#97A3B4"}, {"#A8B4C6", "#97A3B4"});
        row("secondaryFontColor", &BaseTheme::secondaryFontColor, {"#D6D6D6", "#616161"}, {"#D6D6D6", "#616161"});
        row("inactiveFontColor", &BaseTheme::inactiveFontColor, {"#8A8A8A", "#BDBDBD"}, {"#8A8A8A", "#BDBDBD"});
        row("trayFontColor", &BaseTheme::trayFontColor, {"#D6E4F5", "#001B41"}, {"#D6E4F5", "#001B41"});
        row("trayBorderColor", &BaseTheme::trayBorderColor, {"#3A3D42", "#D7D7D7"}, {"#3A3D42", "#D7D7D7"});
        row("trayInputFieldBorderColor", &BaseTheme::trayInputFieldBorderColor, {"#718095", "#718095"}, {"#718095", "#718095"});
        row("linkColor", &BaseTheme::linkColor, {"#5FA8E0", "#02306A"}, {"#5FA8E0", "#02306A"});
        row("linkHoverColor", &BaseTheme::linkHoverColor, {"#5FA8E0", "#308cc6"}, {"#5FA8E0", "#308cc6"});
        row("primaryButtonColor", &BaseTheme::primaryButtonColor, {"#3D6BB0", "#0F6CBD"}, {"#3D6BB0", "#0F6CBD"});
        row("secondaryButtonColor", &BaseTheme::secondaryButtonColor, {"#2A2E35", "#FFFFFF"}, {"#2A2E35", "#FFFFFF"});
        row("secondaryButtonBorderColor", &BaseTheme::secondaryButtonBorderColor, {"#3D6BB0", "#D1D1D1"}, {"#3D6BB0", "#D1D1D1"});
        row("disabledButtonColor", &BaseTheme::disabledButtonColor, {"#33363C", "#F0F0F0"}, {"#33363C", "#F0F0F0"});
        row("primaryButtonHoverColor", &BaseTheme::primaryButtonHoverColor, {"#4B7CC4", "#115EA3"}, {"#4B7CC4", "#115EA3"});
        row("secondaryButtonHoverColor", &BaseTheme::secondaryButtonHoverColor, {"#343841", "#F5F5F5"}, {"#343841", "#F5F5F5"});
        row("primaryButtonPressedColor", &BaseTheme::primaryButtonPressedColor, {"#2A4D82", "#0C3B5E"}, {"#2A4D82", "#0C3B5E"});
        row("secondaryButtonPressedColor", &BaseTheme::secondaryButtonPressedColor, {"#3D424D", "#E0E0E0"}, {"#3D424D", "#E0E0E0"});
        row("buttonFocusBorderColor", &BaseTheme::buttonFocusBorderColor, {"#FFFFFF", "#000000"}, {"#FFFFFF", "#000000"});
        row("buttonFocusTextColor", &BaseTheme::buttonFocusTextColor, {"#FFFFFF", "#000000"}, {"#FFFFFF", "#000000"});
        row("disabledButtonTextColor", &BaseTheme::disabledButtonTextColor, {"#5A5D63", "#BDBDBD"}, {"#5A5D63", "#BDBDBD"});
        row("pillButtonPrimaryColor", &BaseTheme::pillButtonPrimaryColor, {"#3D6BB0", "#0B2A63"}, {"#3D6BB0", "#0B2A63"});
        row("pillButtonSecondaryColor", &BaseTheme::pillButtonSecondaryColor, {"#2A2E35", "#FFFFFF"}, {"#2A2E35", "#FFFFFF"});
        row("pillButtonBorderColor", &BaseTheme::pillButtonBorderColor, {"#3D6BB0", "#0B2A63"}, {"#3D6BB0", "#0B2A63"});
        row("clipboardBackgroundColor", &BaseTheme::clipboardBackgroundColor, {"transparent", "transparent"}, {"transparent", "transparent"});
        row("primaryButtonTextColor", &BaseTheme::primaryButtonTextColor, {"#FFFFFF", "#FFFFFF"}, {"#FFFFFF", "#FFFFFF"});
        row("moreOptionsButtonTextColor", &BaseTheme::moreOptionsButtonTextColor, {"#000000", "#000000"}, {"#000000", "#000000"});
        row("dialogBackgroundColor", &BaseTheme::dialogBackgroundColor, {"#1E2126", "#FFFFFF"}, {"#1E2126", "#FFFFFF"});
        row("checkboxCheckmarkColor", &BaseTheme::checkboxCheckmarkColor, {"#FFFFFF", "#FFFFFF"}, {"#FFFFFF", "#FFFFFF"});
        row("trayBackgroundColor", &BaseTheme::trayBackgroundColor, {"#1E2126", "#FFFFFF"}, {"#1E2126", "#FFFFFF"});
        row("menuBorderColor", &BaseTheme::menuBorderColor, {"#5B7699", "#2E4360"}, {"#5B7699", "#2E4360"});
        row("menuFontColor", &BaseTheme::menuFontColor, {"#D6E4F5", "#001B41"}, {"#D6E4F5", "#001B41"});
        row("menuItemFontColor", &BaseTheme::menuItemFontColor, {"#D6E4F5", "#001B41"}, {"#D6E4F5", "#001B41"});
        row("menuItemHoverColor", &BaseTheme::menuItemHoverColor, {"#333844", "#F4F7FA"}, {"#333844", "#F4F7FA"});
        row("selectedColor", &BaseTheme::selectedColor, {"#333844", "#F4F7FA"}, {"#333844", "#F4F7FA"});
        row("invertedFontColor", &BaseTheme::invertedFontColor, {"#0B2A63", "#FFFFFF"}, {"#0B2A63", "#FFFFFF"});
        row("buttonPressedColor", &BaseTheme::buttonPressedColor, {"#123B85", "#0B2A63"}, {"#123B85", "#0B2A63"});
        row("buttonHoveredColor", &BaseTheme::buttonHoveredColor, {"#5FA8E0", "#1474C4"}, {"#5FA8E0", "#1474C4"});
        row("toolButtonHoveredColor", &BaseTheme::toolButtonHoveredColor, {"#233240", "#DBEDF8"}, {"#233240", "#DBEDF8"});
        row("toolButtonPressedColor", &BaseTheme::toolButtonPressedColor, {"#2C4A63", "#95CAEB"}, {"#2C4A63", "#95CAEB"});
        row("errorColor", &BaseTheme::errorColor, {"#B25C63", "#EEACB2"}, {"#B25C63", "#EEACB2"});
        row("trayErrorBorderColor", &BaseTheme::trayErrorBorderColor, {"#FF6B61", "#F50C00"}, {"#FF6B61", "#F50C00"});
        row("trayErrorTextColor", &BaseTheme::trayErrorTextColor, {"#FF8A80", "#C80A00"}, {"#FF8A80", "#C80A00"});
        row("warningColor", &BaseTheme::warningColor, {"#C98F5E", "#F4BFAB"}, {"#C98F5E", "#F4BFAB"});
        row("successColor", &BaseTheme::successColor, {"#5FA86A", "#9FD89F"}, {"#5FA86A", "#9FD89F"});
        row("infoColor", &BaseTheme::infoColor, {"#4DD9F0", "#11C7E6"}, {"#4DD9F0", "#11C7E6"});
        row("infoBackgroundColor", &BaseTheme::infoBackgroundColor, {"#242A33", "#e5f3ff"}, {"#242A33", "#e5f3ff"});
        // From this row to the end the brand departs from the base values; in the rows above both
        // pairs are equal. A difference may concern one mode only: buttonIconColor is #5FA8E0 for
        // both themes in dark mode, but #1474C4 against #003D8F in light mode.
        row("highlightColor", &BaseTheme::highlightColor, {"#4FB6F0", "#359ada"}, {"#009850", "#009850"});
        row("iconDarkColor", &BaseTheme::iconDarkColor, {"#D6E4F5", "#001B41"}, {"#5FA8E0", "#003D8F"});
        row("headerBannerColor", &BaseTheme::headerBannerColor, {"#333844", "#F4F7FA"}, {"#1E2126", "#FFFFFF"});
        row("buttonIconColor", &BaseTheme::buttonIconColor, {"#5FA8E0", "#1474C4"}, {"#5FA8E0", "#003D8F"});
        row("velHeaderLogoIconThemed", &BaseTheme::velHeaderLogoIconThemed, {"plain-logo.svg", "plain-logo.svg"},
            {"qrc:///client/theme/vel/vel-VARENTA-logo-dark.svg", "qrc:///client/theme/vel/vel-VARENTA-logo.svg"});
    }

    void testColoursOfBothThemesInBothModes()
    {
        QFETCH(ThemeOperation, operation);
        QFETCH(DarkAndLight, plain);
        QFETCH(DarkAndLight, brand);
        // Both objects are built once and outlive the mode switches below, so a theme that fixed
        // its colours at construction would fail in at least one mode wherever the pair differs.
        const PlainTheme plainTheme;
        const VarentaTheme brandTheme;
        // Light comes last, so each row leaves the process in light mode.
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            // The operation takes a BaseTheme reference, yet calling through a pointer to a
            // virtual member still reaches the override of the actual object. For highlightColor
            // in dark mode that means #4FB6F0 here and #009850 on the next line.
            QCOMPARE(operation(plainTheme), dark ? plain.first : plain.second);
            QCOMPARE(operation(brandTheme), dark ? brand.first : brand.second);
        }
    }

    void testQmlPropertiesNotifyOnlyForColours()
    {
        const VarentaTheme theme;
        const auto *meta = &BaseTheme::staticMetaObject;
        QStringList notifying;
        int constants = 0;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto property = meta->property(i);
            // QML may only read the theme; a property that gains a setter fails here.
            QVERIFY(!property.isWritable());
            if (property.hasNotifySignal()) {
                // One shared signal serves all changing properties, so a single emission refreshes
                // every binding to them.
                QCOMPARE(property.notifySignal().name(), QByteArray("themeColorsChanged"));
                notifying << QString::fromLatin1(property.name());
            } else {
                // A property that neither notifies nor is constant would leave QML bindings with
                // no way to learn of a change, so one of the two is required.
                QVERIFY(property.isConstant());
                ++constants;
            }
        }
        // The two counts add up to the 43 properties BaseTheme declares. A new one must be entered
        // under the right kind, and moving one between kinds alters both numbers.
        QCOMPARE(notifying.size(), 19);
        QCOMPARE(constants, 24);
    }

    // The style sheet check at the end passes "%2" as the size. With one arg() call after another,
    // that text would be taken for the next open marker and 400 would land in font-size; replacing
    // everything in one go leaves it untouched.
    void testFonts()
    {
        const VarentaTheme theme;
        QCOMPARE(theme.fontSize(), "16px");
        QCOMPARE(theme.subtitleFontSize(), "20px");
        QCOMPARE(theme.titleFontSize(), "24px");
        // The spacing is a bare number in a string, unlike the font sizes, which carry their px
        // unit.
        QCOMPARE(theme.smallSpacing(), "8");
        QCOMPARE(theme.titleFontFamily(), "Segoe UI");
        const auto font = theme.font();
        QCOMPARE(font.family(), "Segoe UI");
        // Has to agree with the "16px" of fontSize(): the same size once as a number for QFont and
        // once as style sheet text.
        QCOMPARE(font.pixelSize(), 16);
        QCOMPARE(font.weight(), QFont::Normal);
        QCOMPARE(font.italic(), false);
        // One substitution: an argument that looks like a placeholder stays as it is.
        QCOMPARE(theme.fontStyleSheet("Segoe UI", "%2", "400", "#000000"),
                 "font-family: Segoe UI; font-size: %2; font-weight: 400; color: #000000; ");
    }
};

// Supplies main() with an application object and runs the private slots in the order of their
// declaration. The class with Q_OBJECT lives in a source file, so the moc output has to be
// included after it.
QTEST_MAIN(TestBaseTheme)
#include "tst_basetheme.moc"
