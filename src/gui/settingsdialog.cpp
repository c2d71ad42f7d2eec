#include "settingsdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "configfile.h"
#include "generalsettings.h"
#include "guiutility.h"
#include "iconutils.h"
#include "networkjobs.h"
#include "systray.h"
#include "tandrelgui.h"
#include "theme.h"
#include "usermodel.h"
#include "userinfo.h"
#include "varentatheme.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace TDC {

namespace {
    const char iconPathProperty[] = "iconPath";
    constexpr int settingsMinimumWidth = 790;
    constexpr int pageHeightMargin = 100;

    const VarentaTheme &brandTheme()
    {
        static const VarentaTheme theme;
        return theme;
    }

    QString shortDisplayNameForSettings(Account *account, int width)
    {
        QString user = account->prettyName();
        const QUrl url = account->url();
        QString host = url.host(QUrl::FullyDecoded);
        if (url.port() > 0 && url.port() != 80 && url.port() != 443) {
            host += QLatin1Char(':') + QString::number(url.port());
        }
        if (width > 0) {
            const QFontMetrics metrics {QFont()};
            user = metrics.elidedText(user, Qt::ElideMiddle, width);
            host = metrics.elidedText(host, Qt::ElideMiddle, width);
        }
        return QStringLiteral("%1\n%2").arg(user, host);
    }

    // A circle over the whole of an image of side, in colour: the ground of the account icons.
    QImage filledCircle(int side, const QColor &colour)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(0, 0, side, side);
        return image;
    }
} // namespace

// The page container: its size hints are those of the page shown, so that the content scroll
// area scrolls over that page, not over the largest one.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    ~CurrentPageSizeStackedWidget() override = default;

    QSize sizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->sizeHint() : QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->minimumSizeHint() : QStackedWidget::minimumSizeHint();
    }
    int heightForWidth(int width) const override
    {
        const QWidget *page = currentWidget();
        if (!page) {
            return QStackedWidget::heightForWidth(width);
        }
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
    bool hasHeightForWidth() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->hasHeightForWidth() : QStackedWidget::hasHeightForWidth();
    }
};

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

ToolButtonAction::~ToolButtonAction() = default;

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolBar = qobject_cast<QToolBar *>(parent);
    if (!toolBar) {
        return nullptr;
    }
    auto *button = new QToolButton(toolBar);
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setFixedHeight(94);
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

SettingsDialog::SettingsDialog(tandrelGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    ConfigFile cfg;
    buildLayout();

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &SettingsDialog::close);
    addAction(closeAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    auto *accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(accounts, &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _actionGroup = new QActionGroup(this);
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    const QString settingsIconPath = brandTheme().settingsIcon(QStringLiteral("qtwidget"));
    QAction *generalAction = createActionWithText(createGeneralIcon(settingsIconPath), tr("General"), settingsIconPath);
    _actionGroup->addAction(generalAction);
    _toolBar->addAction(generalAction);

    auto *gap = new QWidget;
    gap->setFixedHeight(16);
    _toolBar->addWidget(gap);
    _toolBar->addSeparator();

    auto *generalSettings = new GeneralSettings;
    _stack->addWidget(generalSettings);
    _stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);
    connect(accounts, &AccountManager::accountAdded, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(accounts, &AccountManager::accountRemoved, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(accounts, &AccountManager::capabilitiesChanged, generalSettings, &GeneralSettings::loadUpdateChannelsList);

    _actionGroupWidgets.insert(generalAction, generalSettings);

    for (const auto &account : accounts->accounts()) {
        accountAdded(account.data());
    }

    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    for (const QKeySequence &key : {QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_L)}) {
        auto *toggleLog = new QAction(this);
        toggleLog->setShortcut(key);
        connect(toggleLog, &QAction::triggered, _gui, &tandrelGui::slotToggleLogBrowser);
        addAction(toggleLog);
    }

    connect(this, &SettingsDialog::onActivate, _gui, &tandrelGui::slotSettingsDialogActivated);

    customizeStyle();

    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::Window);

    cfg.restoreGeometry(this);

    int tallest = generalSettings->sizeHint().height();
    for (int i = 0; i < _stack->count(); ++i) {
        tallest = std::max(tallest, _stack->widget(i)->sizeHint().height());
    }
    const int neededHeight = tallest + pageHeightMargin;
    resize(std::max(width(), settingsMinimumWidth), std::max(height(), neededHeight));
    setMinimumSize(settingsMinimumWidth, neededHeight);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::buildLayout()
{
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    auto *navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(_toolBar);
    navigationLayout->addStretch(1);

    auto *navigationScroll = new QScrollArea(this);
    navigationScroll->setObjectName(QStringLiteral("settings_navigation_scroll"));
    navigationScroll->setWidget(navigation);

    _stack = new CurrentPageSizeStackedWidget;
    _stack->setObjectName(QStringLiteral("settings_content"));

    auto *contentScroll = new QScrollArea(this);
    contentScroll->setObjectName(QStringLiteral("settings_content_scroll"));
    contentScroll->setWidget(_stack);

    for (auto *scroll : {navigationScroll, contentScroll}) {
        scroll->setWidgetResizable(true);
        scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        // Tab goes to the controls inside, never to the frame that holds them and shows nothing.
        scroll->setFocusPolicy(Qt::NoFocus);
    }

    layout->addWidget(navigationScroll, 0);
    layout->addWidget(contentScroll, 1);
}

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

int SettingsDialog::iconSide() const
{
    const int side = _toolBar->iconSize().height();
    return side > 0 ? side : 32;
}

int SettingsDialog::entryLabelWidth() const
{
    return static_cast<int>(static_cast<float>(_toolBar->sizeHint().height()) * 1.618f);
}

QAction *SettingsDialog::createActionWithText(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    if (!iconPath.isEmpty()) {
        action->setProperty(iconPathProperty, iconPath);
    }
    return action;
}

QIcon SettingsDialog::createGeneralIcon(const QString &path) const
{
    const int side = iconSide();
    const QColor fill(Theme::instance()->darkMode() ? QStringLiteral("#5FA8E0") : QStringLiteral("#003D8F"));
    const QImage image = Ui::IconUtils::drawSvgWithCustomFillColor(path, fill, nullptr, QSize(side, side));
    QIcon icon;
    if (!image.isNull()) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon SettingsDialog::createAccountIcon(const QString &path) const
{
    const int side = iconSide();
    QImage image = filledCircle(side, palette().color(QPalette::WindowText));
    const int inner = static_cast<int>(std::lround(side * 0.55));
    const QImage svg = Ui::IconUtils::drawSvgWithCustomFillColor(path, palette().color(QPalette::Window), nullptr,
                                                                QSize(inner, inner));
    if (!svg.isNull()) {
        QPainter painter(&image);
        painter.drawImage((side - inner) / 2, (side - inner) / 2, svg);
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    const QIcon checked = Theme::createColorAwareIcon(path, palette(), QSize(side, side));
    icon.addPixmap(checked.pixmap(QSize(side, side), QIcon::Normal, QIcon::Off), QIcon::Normal, QIcon::On);
    return icon;
}

void SettingsDialog::updateAccountAvatar(Account *account)
{
    if (!account) {
        return;
    }
    QAction *action = _actionForAccount.value(account);
    if (!action || account->avatar().isNull()) {
        return;
    }
    const QImage circular = AvatarJob::makeCircularAvatar(account->avatar());
    const int side = circular.width() + 6;
    QImage ring = filledCircle(side, palette().color(QPalette::WindowText));
    {
        QPainter painter(&ring);
        painter.drawImage(3, 3, circular);
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(ring), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(circular), QIcon::Normal, QIcon::On);
    action->setIcon(icon);
}

void SettingsDialog::showFirstPage()
{
    if (_initialAccount) {
        if (QAction *action = _actionForAccount.value(_initialAccount->account().data())) {
            action->trigger();
        }
        _initialAccount = nullptr;
        return;
    }
    const auto actions = _toolBar->actions();
    if (!actions.isEmpty()) {
        actions.first()->trigger();
    }
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account) {
        return;
    }
    if (QAction *action = _actionForAccount.value(account->account().data())) {
        action->trigger();
    }
}

void SettingsDialog::setInitialAccount(AccountState *account)
{
    _initialAccount = account;
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    auto *users = UserModel::instance();
    users->setCurrentUserId(users->userIndexForAccount(account));
    Systray::instance()->showWindow();
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    QWidget *page = _actionGroupWidgets.value(action);
    if (!page) {
        return;
    }
    _stack->setCurrentWidget(page);
    _stack->updateGeometry();
    if (QWidget *parent = _stack->parentWidget()) {
        parent->updateGeometry();
    }
    emit currentPageChanged();
}

void SettingsDialog::slotAccountAvatarChanged()
{
    updateAccountAvatar(qobject_cast<Account *>(sender()));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    QAction *action = account ? _actionForAccount.value(account) : nullptr;
    if (!action) {
        return;
    }
    action->setText(account->displayName());
    action->setIconText(shortDisplayNameForSettings(account, entryLabelWidth()));
}

void SettingsDialog::accountAdded(AccountState *s)
{
    Account *account = s->account().data();
    const int width = entryLabelWidth();
    const QString avatarPath = brandTheme().avatarIcon(QStringLiteral("qtwidget"));
    QAction *action = createActionWithText(createAccountIcon(avatarPath), account->displayName(), avatarPath);
    action->setToolTip(account->displayName());
    action->setIconText(shortDisplayNameForSettings(account, width));
    _toolBar->addAction(action);

    auto *page = new AccountSettings(s, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    _stack->insertWidget(0, page);

    _actionGroup->addAction(action);
    _actionGroupWidgets.insert(action, page);
    _actionForAccount.insert(account, action);
    updateAccountAvatar(account);
    action->trigger();

    connect(page, &AccountSettings::folderChanged, _gui, &tandrelGui::slotComputeOverallSyncStatus);
    connect(page, &AccountSettings::openFolderAlias, _gui, &tandrelGui::slotFolderOpenAction);
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(account, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    auto *userInfo = new UserInfo(s, false, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, [userInfo] { userInfo->deleteLater(); });
    userInfo->setActive(true);
    userInfo->slotFetchInfo();
}

void SettingsDialog::accountRemoved(AccountState *s)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        auto *page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->property("accountState").value<AccountState *>() != s) {
            continue;
        }
        QAction *action = it.key();
        _toolBar->removeAction(action);
        if (_stack->currentWidget() == page) {
            showFirstPage();
        }
        action->deleteLater();
        page->deleteLater();
        _actionGroupWidgets.erase(it);
        break;
    }
    _actionForAccount.remove(s->account().data());
    if (AccountManager::instance()->accounts().isEmpty()) {
        hide();
    }
}

void SettingsDialog::customizeStyle()
{
    if (_updatingStyle) {
        return;
    }
    _updatingStyle = true;
    const auto dark = [] { return Theme::instance()->darkMode(); };
    const auto pick = [&dark](const char *darkColour, const char *lightColour) {
        return QLatin1String(dark() ? darkColour : lightColour);
    };
    const QString background = pick("#1E2126", "#FFFFFF");
    const QString separator = pick("#3D6BB0", "#D1D1D1");
    const QString hover = pick("#233240", "#DBEDF8");
    const QString checkedText = pick("#D6E4F5", "#000000");
    const QString radius = QStringLiteral("8px");
    const QString pressed = pick("#2C4A63", "#95CAEB");
    const QString checked = pick("#333844", "#F4F7FA");
    const QString fontColour = pick("#D6E4F5", "#001B41");
    const QString navigationBorder = pick("#5B7699", "#2E4360");
    const auto &theme = brandTheme();
    const QString font = theme.fontStyleSheet(QStringLiteral("Segoe UI"),
                                              QString::number(theme.fontPixelSize()) + QStringLiteral("px"),
                                              QStringLiteral("400"), fontColour);

    _toolBar->setStyleSheet(
        QStringLiteral(
            "QToolBar { background: %1; border: none; } "
            "QToolBar QToolButton { background: %1; border: none; margin: 2px 0px 7px 12px; padding: 10px 4px 4px 4px; "
            "border-radius: %5; %8; } "
            "QToolBar QToolButton:checked { background: %7; color: %4; }"
            "QToolBar QToolButton:hover { background: %3; }"
            "QToolBar QToolButton:pressed { background: %6; color: %4; }"
            "QToolBar QToolButton:focus { border: 2px solid %4; }"
            "QToolBar::separator { width: 100%; height: 1px; background: %2; margin-left: 12px; } "
            "QToolBarExtension#qt_toolbar_ext_button {margin: 0 0 7px 0; padding: 0;}"
            "QMenu { background: %1; color: %4; }"
            "QMenu::item::checked { background: %7; color: %4; }"
            "QMenu::item::selected { background: %3; color: %4; }"
            "QMenu::item::pressed { background: %6; color: %4; }"
            "QToolTip { color: %4; background-color: %1; border: 1px solid %2; }")
            .arg(background, separator, hover, checkedText, radius, pressed, checked, font));
    setStyleSheet(QStringLiteral("#Settings { background: %1; } #settings_navigation { background: %1; border: none; } "
                                 "#settings_navigation_scroll { background: %1; border: none; border-right: 1px solid %2; }")
                      .arg(background, navigationBorder));

    const auto accountActions = _actionForAccount.values();
    for (QAction *action : _actionGroup->actions()) {
        const QString path = action->property(iconPathProperty).toString();
        const QIcon icon = accountActions.contains(action) ? createAccountIcon(path) : createGeneralIcon(path);
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action))) {
            button->setIcon(icon);
        }
    }
    for (Account *account : _actionForAccount.keys()) {
        updateAccountAvatar(account);
    }
    _updatingStyle = false;
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (Utility::windowChangeOf(event, this)) {
    case Utility::WindowChange::Styling:
        customizeStyle();
        emit styleChanged();
        break;
    case Utility::WindowChange::Activated:
        emit onActivate();
        break;
    case Utility::WindowChange::None:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace TDC
