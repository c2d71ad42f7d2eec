// The small QML building blocks of the tray window, loaded for real through the program's
// engine set-up: each one loads without an engine warning and behaves as its users rely on.
#include "guisetup.h"
#include "guitestsupport.h"
#include "logcapture.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTextOption>
#include <QTest>

#include <memory>

using namespace TDC;

class TestQmlComponents : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    QStringList _warnings;

    // An instance of the QML text's root item; null (with the error kept as a warning) when it
    // cannot be made.
    std::unique_ptr<QObject> make(const QByteArray &qml)
    {
        QQmlComponent component(_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport com.kelbrook.solvanekesh.desktopclient\n" + qml,
                          QUrl(QStringLiteral("qrc:/test/Component.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            _warnings << component.errorString();
        }
        return object;
    }

    // The visible item below root whose text is text; null when there is none.
    static QQuickItem *visibleText(QObject *root, const QString &text)
    {
        const auto items = root->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            if (item->property("text").toString() == text && item->isVisible()) {
                return item;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        GuiSetup::setUpQuickControlsStyle();
        _engine = std::make_unique<QQmlEngine>();
        GuiSetup::setUpEngine(_engine.get());
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
    }

    void cleanup()
    {
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // Every component loads with its defaults.
    void testLoads_data()
    {
        QTest::addColumn<QByteArray>("qml");
        for (const char *name : {"AutoSizingMenu", "EnforcedPlainTextLabel", "ListItemLineAndSubline", "CRBusyIndicator",
                                 "CRIconWithBackgroundImage", "CRProgressBar", "PrimaryPillButton", "SecondaryPillButton",
                                 "ErrorBox", "VelCheckBox", "VelErrorBox"}) {
            QTest::newRow(name) << QByteArray(name) + " {}";
        }
        QTest::newRow("VelInputBackground") << QByteArray("Item { width: 40; height: 20; VelInputBackground {} }");
        QTest::newRow("checked VelCheckBox") << QByteArray("VelCheckBox { checked: true; text: \"Keep\" }");
    }

    void testLoads()
    {
        QFETCH(QByteArray, qml);
        QVERIFY(make(qml));
    }

    // Rich text shows its markup literally; switching the format logs once and goes back.
    void testPlainTextLabel()
    {
        const auto label = make("EnforcedPlainTextLabel { text: \"<b>bold</b>\" }");
        QVERIFY(label);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        Test::LogCapture log(QStringLiteral("js"));
        label->setProperty("textFormat", int(Qt::RichText));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        const auto &messages = log.messages();
        const auto resets = std::count_if(messages.cbegin(), messages.cend(), [](const Test::LogCapture::Message &m) {
            return m.text.contains(QStringLiteral("WARNING: this label was set to a non-plain text format"));
        });
        QCOMPARE(resets, 1);
    }

    // Without the close button the box shows only the message, not the title "Error".
    void testErrorBoxTitle_data()
    {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("without close button") << false;
        QTest::newRow("with close button") << true;
    }

    void testErrorBoxTitle()
    {
        QFETCH(bool, closeButton);
        const auto box = make(QByteArray("ErrorBox { width: 300; text: \"Disk full\"; showCloseButton: ")
                              + (closeButton ? "true" : "false") + " }");
        QVERIFY(box);
        QVERIFY(visibleText(box.get(), QStringLiteral("Disk full")));
        QCOMPARE(visibleText(box.get(), QStringLiteral("Error")) != nullptr, closeButton);
    }

    // The second line hides while it is empty.
    void testSublineHidden()
    {
        const auto item = make("ListItemLineAndSubline { width: 200; lineText: \"Title\" }");
        QVERIFY(item);
        QVERIFY(visibleText(item.get(), QStringLiteral("Title")));
        QVERIFY(!visibleText(item.get(), QString()));
    }

    // Only theme icons of the recolouring provider get the colour appended.
    void testBusyIndicatorSource_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("theme icon") << QByteArray("image://svgimage-custom-color/change.svg/")
                                    << QStringLiteral("image://svgimage-custom-color/change.svg/#ff0000");
        QTest::newRow("other image") << QByteArray("qrc:/client/theme/colored/sync.svg")
                                     << QStringLiteral("qrc:/client/theme/colored/sync.svg");
    }

    void testBusyIndicatorSource()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, shown);
        const auto indicator = make("CRBusyIndicator { color: \"#ff0000\"; imageSource: \"" + source + "\" }");
        QVERIFY(indicator);
        const auto images = indicator->findChildren<QQuickItem *>();
        const bool found = std::any_of(images.cbegin(), images.cend(), [&shown](const QQuickItem *item) {
            return item->property("source").toUrl().toString() == shown;
        });
        QVERIFY(found);
    }

    // The pills by kind: text colour, fill, border and rounding; the text makes room for the icon
    // beside it, and the fill fades while the mouse is over the button.
    void testPillButtons_data()
    {
        QTest::addColumn<QByteArray>("pill");
        QTest::addColumn<QByteArray>("textColor");
        QTest::addColumn<QByteArray>("fill");
        QTest::addColumn<int>("border");
        QTest::newRow("primary") << QByteArray("PrimaryPillButton {") << QByteArray("\"white\"")
                                 << QByteArray("Style.velPillButtonPrimaryBackgroundColor") << 2;
        QTest::newRow("secondary") << QByteArray("SecondaryPillButton {") << QByteArray("Style.velTrayFontColor")
                                   << QByteArray("Style.velPillButtonSecondaryBackgroundColor") << 2;
        QTest::newRow("secondary without border")
            << QByteArray("SecondaryPillButton { removeBorder: true;") << QByteArray("Style.velTrayFontColor")
            << QByteArray("Style.velPillButtonSecondaryBackgroundColor") << 0;
    }

    void testPillButtons()
    {
        QFETCH(QByteArray, pill);
        QFETCH(QByteArray, textColor);
        QFETCH(QByteArray, fill);
        QFETCH(int, border);
        const QString text = QStringLiteral("Resolve every conflict of this folder now");
        const auto button = make("import Style\n" + pill + " width: 160; height: 40; text: \"" + text.toUtf8()
                                 + "\"; iconSource: \"image://svgimage-custom-color/close.svg\"\n"
                                   "property color expectedText: " + textColor + "\n"
                                   "property color expectedFill: " + fill + "\n"
                                   "property real hoverOpacity: Style.velPillButtonHoverOpacity\n"
                                   "property real textRoom: width - leftPadding - rightPadding - Style.velPillIconSize"
                                   " - Style.velPillButtonVerticalPadding }");
        QVERIFY(button);
        QCOMPARE(button->property("isMouseOver").toBool(), false);
        QCOMPARE(button->property("hoverEnabled").toBool(), false);

        auto *label = visibleText(button.get(), text);
        QVERIFY(label);
        QCOMPARE(label->property("color").value<QColor>(), button->property("expectedText").value<QColor>());
        QCOMPARE(label->property("wrapMode").toInt(), int(QTextOption::WordWrap));
        QCOMPARE(label->property("maximumLineCount").toInt(), 2);
        QCOMPARE(label->property("elide").toInt(), int(Qt::ElideRight));
        QVERIFY(label->implicitWidth() > button->property("textRoom").toReal());
        QCOMPARE(label->width(), button->property("textRoom").toReal());

        const auto images = button->findChildren<QQuickItem *>();
        QVERIFY(std::any_of(images.cbegin(), images.cend(), [](const QQuickItem *item) {
            return item->isVisible() && item->property("source").toUrl()
                == QUrl(QStringLiteral("image://svgimage-custom-color/close.svg"));
        }));

        auto *background = button->property("background").value<QQuickItem *>();
        QVERIFY(background);
        QCOMPARE(background->property("color").value<QColor>(), button->property("expectedFill").value<QColor>());
        QCOMPARE(background->property("border").value<QObject *>()->property("width").toInt(), border);
        QCOMPARE(background->property("radius").toReal(), 20.0);
        QCOMPARE(background->opacity(), 1.0);
        button->setProperty("isMouseOver", true);
        QTRY_COMPARE(background->opacity(), button->property("hoverOpacity").toReal());
    }

    // A menu without items takes no width.
    void testEmptyMenuWidth()
    {
        const auto menu = make("AutoSizingMenu {}");
        QVERIFY(menu);
        QCOMPARE(menu->property("width").toReal(), 0.0);
    }
};

QTEST_MAIN(TestQmlComponents)
#include "tst_qmlcomponents.moc"
