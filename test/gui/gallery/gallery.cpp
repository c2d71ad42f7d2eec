// The brand look shown for review: a widget dialog with the three push-button looks, a pill
// button, check boxes, snack bars, link buttons and names in several scripts, and a Qt Quick
// view bound to the style singleton. Run under a display by scripts/gui-gallery.sh, which takes
// the screenshots.
//
// Usage: gui_gallery --light|--dark|--quit
// Once both windows are drawn it prints "primary <x> <y> <width> <height>", the screen
// rectangle of the enabled Primary button, and waits until "gui_gallery --quit" asks it to end.
// Any QML warning ends it with exit status 1.

#include "buttonstyle.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "linkbutton.h"
#include "singleinstance.h"
#include "varentatheme.h"
#include "velsnackbar.h"
#include "velstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickView>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>


using namespace TDC;

namespace {

// A push button drawn as the style's pill-shaped icon button.
class PillButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->sizeFromContents(velStyle::CT_PillButton, &option, iconSize() + QSize(8, 8), this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        QPainter painter(this);
        style()->drawControl(velStyle::CE_PillButton, &option, &painter, this);
    }
};

// A push button painted as focused whether or not it holds the focus, so that every look shows
// its focus colours at once.
class FocusShownButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.state |= QStyle::State_HasFocus;
        QPainter painter(this);
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    }
};

QLabel *heading(const QString &text)
{
    static const VarentaTheme theme;
    auto *label = new QLabel(text);
    label->setStyleSheet(theme.fontStyleSheet(theme.fontFamily(), theme.subtitleFontSize(), theme.boldFontWeight(),
                                              theme.fontColor()));
    return label;
}

QPushButton *addButtonRow(QGridLayout *grid, int row, ButtonStyleName look, const QString &name)
{
    grid->addWidget(heading(name), row, 0);
    QPushButton *normal = nullptr;
    const QStringList states{QStringLiteral("Normal"), QStringLiteral("Disabled"), QStringLiteral("Focused")};
    for (int column = 0; column < states.size(); ++column) {
        auto *button = column == 2 ? new FocusShownButton(states[column]) : new QPushButton(states[column]);
        button->setObjectName(name + states[column]);
        button->setProperty("buttonStyle", QVariant::fromValue(look));
        button->setEnabled(column != 1);
        grid->addWidget(button, row, column + 1);
        if (column == 0) {
            normal = button;
        } else if (column == 2 && look == ButtonStyleName::Primary) {
            button->setFocus(); // the real focus, away from the Normal buttons
        }
    }
    return normal;
}

QDialog *buildDialog(QPushButton **primary)
{
    static const VarentaTheme theme;
    auto *dialog = new QDialog;
    dialog->setWindowTitle(QStringLiteral("Brand gallery"));
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(theme.dialogBackgroundColor()));
    auto *grid = new QGridLayout(dialog);
    *primary = addButtonRow(grid, 0, ButtonStyleName::Primary, QStringLiteral("Primary"));
    addButtonRow(grid, 1, ButtonStyleName::Secondary, QStringLiteral("Secondary"));
    addButtonRow(grid, 2, ButtonStyleName::MoreOptions, QStringLiteral("MoreOptions"));

    // The pill tints the largest pixmap its icon offers; an icon read from an SVG file offers none.
    grid->addWidget(heading(QStringLiteral("Pill")), 3, 0);
    const QIcon icon(QIcon(theme.settingsIcon(QStringLiteral("widget"))).pixmap(16, 16));
    const QList<std::pair<ButtonStyleName, int>> pills{{ButtonStyleName::MoreOptions, 1}, {ButtonStyleName::Primary, 2}};
    for (const auto &[look, column] : pills) {
        auto *pill = new PillButton(icon, QString());
        pill->setProperty("buttonStyle", QVariant::fromValue(look));
        pill->setIconSize({16, 16});
        grid->addWidget(pill, 3, column, Qt::AlignLeft);
    }

    const QList<std::pair<QString, Qt::CheckState>> boxes{{QStringLiteral("Unchecked"), Qt::Unchecked},
                                                          {QStringLiteral("Checked"), Qt::Checked},
                                                          {QStringLiteral("Partly"), Qt::PartiallyChecked},
                                                          {QStringLiteral("Disabled"), Qt::Checked}};
    grid->addWidget(heading(QStringLiteral("Check boxes")), 4, 0);
    for (int column = 0; column < boxes.size(); ++column) {
        auto *box = new QCheckBox(boxes[column].first);
        box->setTristate(boxes[column].second == Qt::PartiallyChecked);
        box->setCheckState(boxes[column].second);
        box->setEnabled(column != 3);
        grid->addWidget(box, 5, column);
    }

    const auto message = QStringLiteral("The folder could not be synchronised because the server refused the "
                                        "connection. Check the server address and your network, then try again; "
                                        "nothing has been lost in the meantime.");
    auto *error = new velSnackBar;
    error->setError(message);
    auto *warning = new velSnackBar;
    warning->setWarning(message);
    auto *success = new velSnackBar;
    success->setSuccess(QStringLiteral("Your settings were saved."));
    grid->addWidget(heading(QStringLiteral("Snack bars")), 6, 0);
    grid->addWidget(error, 7, 0, 1, 4);
    grid->addWidget(warning, 8, 0, 1, 4);
    grid->addWidget(success, 9, 0, 1, 4);

    grid->addWidget(heading(QStringLiteral("Links")), 10, 0);
    const QStringList links{QStringLiteral("Legal notice"), QStringLiteral("Privacy policy")};
    for (int column = 0; column < links.size(); ++column) {
        auto *link = new LinkButton;
        link->setText(links[column]);
        grid->addWidget(link, 11, column);
    }

    // Composed and decomposed accents, an emoji and CJK, as file names bring them.
    grid->addWidget(heading(QStringLiteral("Names")), 12, 0);
    grid->addWidget(new QLabel(QStringLiteral("Übersicht, \u00e9t\u00e9, e\u0301te\u0301, \U0001F389, \u65E5\u672C\u8A9E")), 13, 0,
                    1, 4);
    dialog->setFixedWidth(640);
    return dialog;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto arguments = QCoreApplication::arguments();
    if (arguments.size() != 2 || (arguments[1] != u"--light" && arguments[1] != u"--dark" && arguments[1] != u"--quit")) {
        std::fprintf(stderr, "Usage: gui_gallery --light|--dark|--quit\n");
        return 2;
    }
    SingleInstance instance(QStringLiteral("gui_gallery"));
    if (arguments[1] == u"--quit") {
        return instance.sendMessage(QByteArrayLiteral("quit")) ? 0 : 1;
    }
    if (!instance.isPrimaryInstance()) {
        std::fprintf(stderr, "Another gallery is running\n");
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::messageReceived, &app, [](const QByteArray &message) {
        if (message == "quit") {
            QCoreApplication::quit();
        }
    });
    QApplication::setStyle(new velStyle(QStyleFactory::create(GuiSetup::widgetStyleName(false))));
    const bool dark = arguments[1] == u"--dark";
    Test::setDarkMode(dark);
    // the texts of a dark desktop palette
    auto palette = QApplication::palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, dark ? QColor(0xe0, 0xe0, 0xe0) : QColor(Qt::black));
        palette.setColor(QPalette::Inactive, role, dark ? QColor(0xe0, 0xe0, 0xe0) : QColor(Qt::black));
    }
    QApplication::setPalette(palette);
    GuiSetup::registerFonts();
    QApplication::setFont(VarentaTheme().font());
    GuiSetup::setUpQuickControlsStyle();

    QPushButton *primary = nullptr;
    auto *dialog = buildDialog(&primary);
    dialog->move(0, 0);
    dialog->show();

    QQuickView view;
    int status = 0;
    QObject::connect(view.engine(), &QQmlEngine::warnings, &app, [&status](const QList<QQmlError> &errors) {
        for (const auto &error : errors) {
            std::fprintf(stderr, "QML: %s\n", qPrintable(error.toString()));
        }
        status = 1;
        QCoreApplication::exit(1);
    });
    GuiSetup::setUpEngine(view.engine());
    view.setTitle(QStringLiteral("Brand gallery, Style"));
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (view.status() != QQuickView::Ready) {
        return 1;
    }
    view.setPosition(dialog->frameGeometry().right() + 20, 0);
    view.show();

    // Both windows are on the screen once the view has drawn its first frame.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [primary] {
        static bool told = false;
        if (told) {
            return;
        }
        told = true;
        QTimer::singleShot(0, primary, [primary] {
            const QRect rect(primary->mapToGlobal(QPoint(0, 0)), primary->size());
            std::printf("primary %d %d %d %d\n", rect.x(), rect.y(), rect.width(), rect.height());
            std::fflush(stdout);
        });
    });
    const int result = app.exec();
    delete dialog;
    return status ? status : result;
}
