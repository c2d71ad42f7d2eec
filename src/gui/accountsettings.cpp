#include "accountsettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "brandlinks.h"
#include "buttonstyle.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "common/utility.h"
#include "configfile.h"
#include "dialogstyles.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisttablewidget.h"
#include "networksettings.h"
#include "sslbutton.h"
#include "systray.h"
#include "theme.h"
#include "varentatheme.h"
#include "wizard/tandrelwizard.h"

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountSettings, "cirrane.gui.account.settings", QtInfoMsg)

namespace {
    QString tr(const char *text)
    {
        return QCoreApplication::translate("TDC::AccountSettings", text);
    }

    QString backgroundColor()
    {
        return DialogStyles::backgroundColor();
    }

    QString textColor()
    {
        return DialogStyles::textColor();
    }

    QString linkColor()
    {
        return BaseTheme::darkOrLight("#5FA8E0", "#02306A");
    }

    QPalette pagePalette()
    {
        return QPalette(QColor(0x00000A), QColor(backgroundColor()));
    }

    void setPrimary(QAbstractButton *button)
    {
        button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }

    QFont boldFont()
    {
        QFont font;
        font.setBold(true);
        font.setWeight(QFont::Bold);
        return font;
    }

    QFrame *panel(QWidget *parent, const char *name)
    {
        auto *frame = new QFrame(parent);
        frame->setObjectName(QLatin1String(name));
        frame->setFrameShape(QFrame::NoFrame);
        return frame;
    }

    template <typename T>
    T *named(QWidget *parent, const char *name)
    {
        auto *widget = new T(parent);
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    template <typename T>
    T *namedLayout(const char *name)
    {
        auto *layout = new T;
        layout->setObjectName(QLatin1String(name));
        return layout;
    }
} // namespace

struct AccountSettings::Ui
{
    QVBoxLayout *verticalLayout_2;
    QFrame *accountStatusPanel;
    QWidget *accountStatus;
    SslButton *sslButton;
    QLabel *connectLabel;
    QWidget *encryptionMessage;
    QLabel *encryptionMessageIcon;
    QLabel *encryptionMessageLabel;
    QHBoxLayout *encryptionMessageButtonsLayout;
    QFrame *fileProviderPanel;
    QLabel *fileProviderPanelTitle;
    QWidget *fileProviderPanelContents;
    QFrame *syncFoldersPanel;
    QLabel *syncFoldersPanelTitle;
    QWidget *syncFoldersPanelContents;
    FolderStatusView *_folderList;
    QWidget *selectiveSyncStatus;
    QLabel *selectiveSyncLabel;
    QWidget *selectiveSyncButtons;
    QPushButton *selectiveSyncCancel;
    QPushButton *selectiveSyncApply;
    QWidget *bigFolderUi;
    QLabel *selectiveSyncNotification;
    QPushButton *bigFolderSyncAll;
    QPushButton *bigFolderSyncNone;
    QPushButton *bigFolderApply;
    QFrame *connectionSettingsPanel;
    QLabel *connectionSettingsPanelTitle;
    QWidget *connectionSettingsPanelContents;

    void setupUi(QWidget *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("TDC__AccountSettings"));
        page->resize(1028, 871);
        verticalLayout_2 = new QVBoxLayout(page);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);

        accountStatusPanel = panel(page, "accountStatusPanel");
        auto *accountStatusLayout = new QVBoxLayout(accountStatusPanel);
        accountStatusLayout->setObjectName(QStringLiteral("accountStatusLayout"));
        accountStatusLayout->setContentsMargins(0, 0, 0, 0);
        accountStatus = named<QWidget>(accountStatusPanel, "accountStatus");
        auto *gridLayout_2 = new QGridLayout(accountStatus);
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        sslButton = named<SslButton>(accountStatus, "sslButton");
        sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        gridLayout_2->addWidget(sslButton, 0, 0);
        connectLabel = named<QLabel>(accountStatus, "connectLabel");
        connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        connectLabel->setTextFormat(Qt::RichText);
        connectLabel->setWordWrap(true);
        connectLabel->setOpenExternalLinks(true);
        gridLayout_2->addWidget(connectLabel, 0, 1);
        accountStatusLayout->addWidget(accountStatus);

        encryptionMessage = named<QWidget>(accountStatusPanel, "encryptionMessage");
        auto *encryptionMessageLayout = new QVBoxLayout(encryptionMessage);
        encryptionMessageLayout->setObjectName(QStringLiteral("encryptionMessageLayout"));
        auto *headerLayout = namedLayout<QHBoxLayout>("encryptionMessageHeaderLayout");
        encryptionMessageIcon = named<QLabel>(encryptionMessage, "encryptionMessageIcon");
        encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        encryptionMessageIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        headerLayout->addWidget(encryptionMessageIcon);
        encryptionMessageLabel = named<QLabel>(encryptionMessage, "encryptionMessageLabel");
        encryptionMessageLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        encryptionMessageLabel->setWordWrap(true);
        headerLayout->addWidget(encryptionMessageLabel);
        encryptionMessageLayout->addLayout(headerLayout);
        encryptionMessageButtonsLayout = namedLayout<QHBoxLayout>("encryptionMessageButtonsLayout");
        encryptionMessageLayout->addLayout(encryptionMessageButtonsLayout);
        accountStatusLayout->addWidget(encryptionMessage);
        verticalLayout_2->addWidget(accountStatusPanel);

        fileProviderPanel = panel(page, "fileProviderPanel");
        fileProviderPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto *fileProviderPanelLayout = new QVBoxLayout(fileProviderPanel);
        fileProviderPanelLayout->setObjectName(QStringLiteral("fileProviderPanelLayout"));
        fileProviderPanelTitle = named<QLabel>(fileProviderPanel, "fileProviderPanelTitle");
        fileProviderPanelTitle->setFont(boldFont());
        fileProviderPanelLayout->addWidget(fileProviderPanelTitle);
        fileProviderPanelContents = named<QWidget>(fileProviderPanel, "fileProviderPanelContents");
        fileProviderPanelContents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        fileProviderPanelLayout->addWidget(fileProviderPanelContents);
        verticalLayout_2->addWidget(fileProviderPanel);

        syncFoldersPanel = panel(page, "syncFoldersPanel");
        syncFoldersPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto *syncFoldersPanelLayout = new QVBoxLayout(syncFoldersPanel);
        syncFoldersPanelLayout->setObjectName(QStringLiteral("syncFoldersPanelLayout"));
        syncFoldersPanelTitle = named<QLabel>(syncFoldersPanel, "syncFoldersPanelTitle");
        syncFoldersPanelTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        syncFoldersPanelTitle->setFont(boldFont());
        syncFoldersPanelLayout->addWidget(syncFoldersPanelTitle);
        syncFoldersPanelContents = named<QWidget>(syncFoldersPanel, "syncFoldersPanelContents");
        syncFoldersPanelContents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto *syncFoldersLayout = new QVBoxLayout(syncFoldersPanelContents);
        syncFoldersLayout->setObjectName(QStringLiteral("syncFoldersLayout"));
        syncFoldersLayout->setContentsMargins(0, 0, 0, 0);
        _folderList = named<FolderStatusView>(syncFoldersPanelContents, "_folderList");
        _folderList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
        _folderList->setAutoFillBackground(false);
        _folderList->setFrameShape(QFrame::NoFrame);
        _folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _folderList->setAnimated(true);
        syncFoldersLayout->addWidget(_folderList);

        selectiveSyncStatus = named<QWidget>(syncFoldersPanelContents, "selectiveSyncStatus");
        auto *horizontalLayout_3 = new QHBoxLayout(selectiveSyncStatus);
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        auto *verticalLayout_3 = namedLayout<QVBoxLayout>("verticalLayout_3");
        selectiveSyncLabel = named<QLabel>(selectiveSyncStatus, "selectiveSyncLabel");
        selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        selectiveSyncLabel->setTextFormat(Qt::RichText);
        selectiveSyncLabel->setWordWrap(true);
        selectiveSyncLabel->setOpenExternalLinks(true);
        verticalLayout_3->addWidget(selectiveSyncLabel);
        horizontalLayout_3->addLayout(verticalLayout_3);
        selectiveSyncButtons = named<QWidget>(selectiveSyncStatus, "selectiveSyncButtons");
        auto *horizontalLayout = new QHBoxLayout(selectiveSyncButtons);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        selectiveSyncCancel = named<QPushButton>(selectiveSyncButtons, "selectiveSyncCancel");
        selectiveSyncCancel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        horizontalLayout->addWidget(selectiveSyncCancel);
        selectiveSyncApply = named<QPushButton>(selectiveSyncButtons, "selectiveSyncApply");
        selectiveSyncApply->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        horizontalLayout->addWidget(selectiveSyncApply);
        horizontalLayout_3->addWidget(selectiveSyncButtons);
        syncFoldersLayout->addWidget(selectiveSyncStatus);

        bigFolderUi = named<QWidget>(syncFoldersPanelContents, "bigFolderUi");
        auto *verticalLayout = new QVBoxLayout(bigFolderUi);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        selectiveSyncNotification = named<QLabel>(bigFolderUi, "selectiveSyncNotification");
        selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
        selectiveSyncNotification->setWordWrap(true);
        verticalLayout->addWidget(selectiveSyncNotification);
        auto *horizontalLayout_2 = namedLayout<QHBoxLayout>("horizontalLayout_2");
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        bigFolderSyncAll = named<QPushButton>(bigFolderUi, "bigFolderSyncAll");
        horizontalLayout_2->addWidget(bigFolderSyncAll);
        bigFolderSyncNone = named<QPushButton>(bigFolderUi, "bigFolderSyncNone");
        horizontalLayout_2->addWidget(bigFolderSyncNone);
        bigFolderApply = named<QPushButton>(bigFolderUi, "bigFolderApply");
        horizontalLayout_2->addWidget(bigFolderApply);
        verticalLayout->addLayout(horizontalLayout_2);
        syncFoldersLayout->addWidget(bigFolderUi);
        syncFoldersPanelLayout->addWidget(syncFoldersPanelContents);
        verticalLayout_2->addWidget(syncFoldersPanel);

        connectionSettingsPanel = panel(page, "connectionSettingsPanel");
        connectionSettingsPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto *connectionSettingsPanelLayout = new QVBoxLayout(connectionSettingsPanel);
        connectionSettingsPanelLayout->setObjectName(QStringLiteral("connectionSettingsPanelLayout"));
        connectionSettingsPanelTitle = named<QLabel>(connectionSettingsPanel, "connectionSettingsPanelTitle");
        connectionSettingsPanelTitle->setFont(boldFont());
        connectionSettingsPanelLayout->addWidget(connectionSettingsPanelTitle);
        connectionSettingsPanelContents = named<QWidget>(connectionSettingsPanel, "connectionSettingsPanelContents");
        connectionSettingsPanelContents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        connectionSettingsPanelLayout->addWidget(connectionSettingsPanelContents);
        verticalLayout_2->addWidget(connectionSettingsPanel);
        verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        retranslateUi(page);
    }

    void retranslateUi(QWidget *page)
    {
        page->setWindowTitle(QStringLiteral("Form"));
        sslButton->setText(QString());
        connectLabel->setText(tr("Connected with <server> as <user>"));
        encryptionMessageIcon->setText(QString());
        encryptionMessageLabel->setText(QString());
        fileProviderPanelTitle->setText(tr("Virtual files"));
        syncFoldersPanelTitle->setText(tr("Classic sync"));
        selectiveSyncLabel->setText(tr("Unchecked folders will be <b>removed</b> from your local file system and will "
                                       "not be synchronized to this computer anymore"));
        selectiveSyncCancel->setText(tr("Cancel"));
        selectiveSyncApply->setText(tr("Apply"));
        selectiveSyncNotification->setText(QString());
        bigFolderSyncAll->setText(tr("Synchronize all"));
        bigFolderSyncNone->setText(tr("Synchronize none"));
        bigFolderApply->setText(tr("Apply manual changes"));
        connectionSettingsPanelTitle->setText(tr("Connection settings"));
    }
};

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui>())
    , model(new FolderStatusModel)
    , accountState(accountState)
    , userInfo(accountState, false, true)
{
    ui->setupUi(this);
    model->loadFolders(accountState);
    model->setParent(this);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);

    for (auto *contents : { ui->syncFoldersPanelContents, ui->fileProviderPanelContents,
                            ui->connectionSettingsPanelContents }) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    auto *list = ui->_folderList;
    list->header()->hide();
    for (QWidget *widget : { static_cast<QWidget *>(list), list->viewport() }) {
        widget->setAutoFillBackground(false);
        widget->setAttribute(Qt::WA_StyledBackground, false);
    }
    list->setItemDelegate(delegate);
    list->setModel(model);
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setMinimumWidth(300);
    new ToolTipUpdater(list);

    ui->fileProviderPanel->hide();
    auto *connectionLayout = new QVBoxLayout(ui->connectionSettingsPanelContents);
    auto *networkSettings = new NetworkSettings(accountState->account(), ui->connectionSettingsPanelContents);
    if (networkSettings->layout())
        networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    connectionLayout->addWidget(networkSettings, 1);
    ui->connectionSettingsPanel->hide();

    auto *cursorChanger = new MouseCursorChanger(this);
    cursorChanger->folderList = list;
    cursorChanger->model = model;
    list->setMouseTracking(true);
    list->setAttribute(Qt::WA_Hover, true);
    list->installEventFilter(cursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(),
            &AccountManager::removeAccountFolders);
    connect(list, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(list, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(list, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(list, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(model, &FolderStatusModel::suggestExpand, list, &QTreeView::expand);
    connect(model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, list, &QWidget::updateGeometry);
    connect(model, &QAbstractItemModel::modelReset, list, &QWidget::updateGeometry);

    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
            &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    ui->selectiveSyncApply->setEnabled(false);
    ui->selectiveSyncStatus->hide();
    ui->selectiveSyncButtons->hide();
    ui->selectiveSyncLabel->hide();
    ui->bigFolderUi->hide();

    connect(model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    connect(ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui->selectiveSyncApply, &QAbstractButton::clicked, model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui->selectiveSyncCancel, &QAbstractButton::clicked, model, &FolderStatusModel::resetFolders);
    connect(ui->bigFolderApply, &QAbstractButton::clicked, model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui->bigFolderSyncAll, &QAbstractButton::clicked, model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(ui->bigFolderSyncNone, &QAbstractButton::clicked, model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, model, &FolderStatusModel::resetFolders);

    if (accountState->isConnected())
        setupE2eEncryption();
    else
        ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                                        | Qt::LinksAccessibleByKeyboard);
    ui->encryptionMessageLabel->setOpenExternalLinks(true);
    ui->encryptionMessageButtonsLayout->addStretch();
    setEncryptionIcon({});

    ui->connectLabel->setText(tr("No account configured."));
    connect(accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    if (auto *credentials = accountState->account()->credentials())
        connect(credentials, &AbstractCredentials::clientCertificateNotStored, this,
                &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();
    connect(&userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
    customizeStyle();

    auto *e2e = accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::createEncryptionTokenDiscoveryDialog);
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::destroyEncryptionTokenDiscoveryDialog);
}

AccountSettings::~AccountSettings() = default;

// ---- the page itself

void AccountSettings::slotAccountStateChanged()
{
    const auto state = accountState ? accountState->state() : AccountState::Disconnected;
    const QString appName = Utility::escape(Theme::instance()->appNameGUI());
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(appName), accountNotices());
    } else {
        ui->sslButton->updateAccountState(accountState);
        ui->sslButton->hide();
        for (auto *folder : FolderMan::instance()->map())
            model->slotUpdateFolderState(folder);

        const AccountPtr account = accountState->account();
        // The link carries no user name or password: neither the label, the log nor the browser
        // gets them.
        const QString target = account->url().toString(QUrl::RemoveUserInfo);
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>")
                                   .arg(Utility::escape(target),
                                        Utility::escape(account->url().toString(QUrl::RemovePassword)));
        QString serverWithUser = server;
        if (const auto *creds = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = creds->user();
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }

        QStringList errors;
        QString message;
        switch (state) {
        case AccountState::SignedOut:
            message = tr("Signed out from %1.").arg(serverWithUser);
            break;
        case AccountState::Connected:
            message = quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                          : tr("Connected to %1 (%2).").arg(serverWithUser, quotaText);
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(account->serverVersion());
            break;
        case AccountState::ServiceUnavailable:
            message = tr("Server %1 is temporarily unavailable.").arg(server);
            break;
        case AccountState::RedirectDetected:
            message = tr("Server %1 is currently being redirected, or your connection is behind a captive portal.")
                          .arg(server);
            break;
        case AccountState::MaintenanceMode:
            message = tr("Server %1 is currently in maintenance mode.").arg(server);
            break;
        case AccountState::NetworkError:
            message = tr("Unable to connect to %1.").arg(appName);
            errors = accountState->connectionErrors();
            break;
        case AccountState::ConfigurationError:
            message = tr("Server configuration error: %1 at %2.").arg(appName, server);
            errors = accountState->connectionErrors();
            break;
        case AccountState::AskingCredentials:
            message = tr("Connecting to %1 …").arg(serverWithUser);
            break;
        case AccountState::NeedToSignTermsOfService:
            message = tr("You need to accept the terms of service at %1.").arg(server);
            break;
        case AccountState::Disconnected:
            break;
        }
        showConnectionLabel(message, errors + accountNotices());
    }

    const bool connected = state == AccountState::Connected;
    ui->_folderList->setItemsExpandable(connected);
    if (!connected) {
        for (int row = 0; row < model->rowCount(); ++row)
            ui->_folderList->setExpanded(model->index(row, 0), false);
    } else if (model->isDirty()) {
        doExpand();
    }
    refreshSelectiveSyncStatus();
}

QStringList AccountSettings::accountNotices() const
{
    const auto *credentials = accountState ? accountState->account()->credentials() : nullptr;
    if (credentials && !credentials->clientCertificateStored())
        return { tr("The client certificate could not be stored in the keychain and will be lost when the program "
                    "quits. You will have to provide it again.") };
    return {};
}

void AccountSettings::showConnectionLabel(const QString &message)
{
    showConnectionLabel(message, {});
}

void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    if (!errors.isEmpty()) {
        errors.prepend(message);
        QString text = errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        Theme::replaceLinkColorString(text, QColor(QStringLiteral("#c1c8e6")));
        ui->connectLabel->setText(text);
        ui->connectLabel->setToolTip({});
        ui->connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
            "border-color: #aaaaaa;border-radius:5px;"));
    } else {
        QString text = message;
        Theme::replaceLinkColorString(text, QColor(linkColor()));
        ui->connectLabel->setText(text);
        ui->connectLabel->setToolTip({});
        ui->connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(textColor()));
    }
    ui->accountStatus->setVisible(!message.isEmpty());
}

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        quotaText.clear();
    } else {
        quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    slotAccountStateChanged();
}

void AccountSettings::customizeStyle()
{
    setAutoFillBackground(true);
    setPalette(pagePalette());
    QString text = ui->connectLabel->text();
    Theme::replaceLinkColorString(text, QColor(linkColor()));
    ui->connectLabel->setText(text);
    if (!ui->connectLabel->styleSheet().contains(QLatin1String("background-color")))
        ui->connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(textColor()));
    for (auto *label : { ui->syncFoldersPanelTitle, ui->fileProviderPanelTitle, ui->connectionSettingsPanelTitle,
                         ui->encryptionMessageLabel, ui->selectiveSyncLabel })
        label->setStyleSheet(QStringLiteral("color: %1;").arg(textColor()));
    ui->_folderList->setStyleSheet(QStringLiteral("background: %1; %2;")
                                       .arg(backgroundColor(),
                                            DialogStyles::fontStyleSheet(DialogStyles::fontPixelSize(),
                                                                         QStringLiteral("400"), textColor())));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    emit styleChanged();
}

void AccountSettings::styleMenu(QMenu *menu)
{
    static const VarentaTheme theme;
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    const QString itemText = BaseTheme::darkOrLight("#D6E4F5", "#001B41");
    const QString selected = BaseTheme::darkOrLight("#333844", "#F4F7FA");
    menu->setStyleSheet(
        QStringLiteral("QMenu {background-color: %1; border: 1px solid %2; padding: 15px; border-radius: %7; "
                       "font-family: %8; font-size: %9; font-weight: %10; }QMenu::item  {background-color: "
                       "transparent;padding: 16px 18px; color: %3; border-radius: 8px; }QMenu::item:selected  "
                       "{background-color: %5; color: %3; border-radius: 8px; }QMenu::item:pressed  "
                       "{background-color: %6; color: %4; border-radius: 8px; }")
            .arg(backgroundColor(), DialogStyles::inputBorderColor(), itemText, itemText, selected, selected,
                 QStringLiteral("16px"), theme.fontFamily(), QString::number(theme.fontPixelSize()) + QStringLiteral("px"),
                 QStringLiteral("400")));
}

bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        userInfo.setActive(isVisible());
        if (e->type() == QEvent::Show && model->rowCount() <= 2)
            ui->_folderList->setExpanded(model->index(0, 0), true);
    }
    return QWidget::event(e);
}

QSize AccountSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void AccountSettings::doExpand()
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (!ui->_folderList->isExpanded(index))
            ui->_folderList->setExpanded(index, true);
    }
}

void AccountSettings::slotToggleSignInState()
{
    if (!accountState->isSignedOut()) {
        accountState->signOut();
    } else {
        accountState->account()->resetRejectedCertificates();
        accountState->signIn();
    }
}

void AccountSettings::slotOpenServerLink()
{
    if (serverLink.isValid())
        Utility::openBrowser(serverLink, this);
}

void AccountSettings::slotExpandMemoryClicked()
{
    // The address comes from a translation catalogue; without one, the key is no address.
    const QUrl url = BrandLinks::webAddress(QCoreApplication::translate("TDC::Theme", "ExpandMemory-Link"));
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(url);
    }
}

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        const QPoint pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (model->rowKind(index) == FolderStatusModel::SyncFolderRow && index.isValid()) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::messagesAreaRect(rect).contains(pos)
                || FolderStatusDelegate::moreOptionsButtonRect(rect, folderList->layoutDirection()).contains(pos))
                shape = Qt::PointingHandCursor;
        }
        folderList->setCursor(QCursor(shape));
    }
    return QObject::eventFilter(watched, event);
}

// ---- folder menus and actions

QString AccountSettings::currentFolderAlias() const
{
    const QModelIndex index = ui->_folderList->selectionModel()->currentIndex();
    return index.isValid() ? index.data(FolderStatusModel::AliasRole).toString() : QString();
}

Folder *AccountSettings::currentFolder() const
{
    const QString alias = currentFolderAlias();
    return alias.isEmpty() ? nullptr : FolderMan::instance()->folder(alias);
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = ui->_folderList->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = model->rowKind(index);
    if (kind == FolderStatusModel::SubFolderRow) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind == FolderStatusModel::SyncFolderRow)
        openFolderMenu(index, pos);
}

void AccountSettings::openFolderMenu(const QModelIndex &index, const QPoint &pos)
{
    auto *list = ui->_folderList;
    list->setCurrentIndex(index);
    const QString alias = index.data(FolderStatusModel::AliasRole).toString();
    const bool paused = index.data(FolderStatusModel::SyncPausedRole).toBool();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    auto *menu = new QMenu(list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, [list] {
        if (auto *delegate = qobject_cast<FolderStatusDelegate *>(list->itemDelegate()))
            delegate->setLastMousePos(QPoint(-1, -1));
        list->viewport()->update();
    });

    menu->addAction(tr("Open folder"), this, &AccountSettings::slotOpenCurrentFolder);
    menu->addAction(tr("Edit Ignored Files"), this, &AccountSettings::slotEditCurrentIgnoredFiles);
    menu->addAction(tr("Create new folder"), this, &AccountSettings::slotOpenMakeFolderDialog)
        ->setEnabled(QFileInfo::exists(folder->path()));
    if (!list->isExpanded(index) && folder->supportsSelectiveSync())
        menu->addAction(tr("Choose what to sync"), this, &AccountSettings::doExpand)->setEnabled(connected);
    if (!paused) {
        menu->addAction(folder->isBusy() ? tr("Restart sync") : tr("Force sync now"), this,
                        &AccountSettings::slotForceSyncCurrentFolder)
            ->setEnabled(connected);
    }
    menu->addAction(paused ? tr("Resume sync") : tr("Pause sync"), this, [this] { slotEnableCurrentFolder(false); });
    menu->addAction(tr("Remove folder sync connection"), this, &AccountSettings::slotRemoveCurrentFolder);

    const auto *theme = Theme::instance();
    if (folder->virtualFilesEnabled()) {
        auto *availability = menu->addMenu(tr("Availability"));
        availability->addAction(Utility::vfsPinActionText(), this, [this] {
            if (auto *f = currentFolder()) {
                f->setRootPinState(PinState::AlwaysLocal);
                f->scheduleThisFolderSoon();
            }
        })->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        availability->addAction(Utility::vfsFreeUpSpaceActionText(), this,
                                [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });
        styleMenu(availability);
        menu->addAction(tr("Disable virtual file support …"), this, &AccountSettings::slotDisableVfsCurrentFolder)
            ->setEnabled(!theme->enforceVirtualFilesSyncFolder());
    }
    const auto mode = bestAvailableVfsMode();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        menu->addAction(tr("Enable virtual file support %1 …").arg(experimental), this,
                        &AccountSettings::slotEnableVfsCurrentFolder)
            ->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
    }

    styleMenu(menu);
    menu->popup(list->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point)
{
    Q_UNUSED(point)
    QMenu menu;
    const auto *record = model->recordForIndex(idx);
    if (!record)
        return;
    const QString localPath = idx.data(FolderStatusModel::LocalPathRole).toString();
    const bool exists = QFileInfo::exists(localPath);
    // The menu blocks while the model may relist and drop the record: every action looks the
    // folder and the record up again by what names them.
    const QString alias = record->_folder ? record->_folder->alias() : QString();
    const QString path = record->_path;
    const auto lookUp = [this, alias, path]() -> FolderStatusModel::SubFolderInfo * {
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder)
            return nullptr;
        return model->recordForIndex(model->indexForPath(folder, path));
    };

    menu.addAction(tr("Open folder"), this, &AccountSettings::slotOpenCurrentLocalSubFolder)->setEnabled(exists);
    const QModelIndex parent = idx.parent();
    if (accountState->account()->capabilities().clientSideEncryptionAvailable() && !record->_encrypted
        && !model->hasEncryptedAncestor(idx) && !record->_external && parent.isValid() && !parent.parent().isValid()) {
        menu.addAction(tr("Encrypt"), this, [this, lookUp] {
            if (auto *current = lookUp())
                slotMarkSubfolderEncrypted(current);
        });
    }
    menu.addAction(tr("Edit Ignored Files"), this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    menu.addAction(tr("Create new folder"), this, &AccountSettings::slotOpenMakeFolderDialog)->setEnabled(exists);

    if (record->_folder && record->_folder->virtualFilesEnabled()) {
        auto *availability = menu.addMenu(tr("Availability"));
        const QString mangled = path.chopped(1);
        SyncJournalFileRecord fileRecord;
        if (!record->_folder->journalDb()->getFileRecordByE2eMangledName(mangled, &fileRecord))
            qCWarning(QLoggingCategory("cirrane.gui.folder.model"))
                << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        const QString pinPath = fileRecord.isValid() ? fileRecord.path() : mangled;
        const auto setAvailability = [this, alias, pinPath](PinState state) {
            if (Folder *folder = FolderMan::instance()->folder(alias))
                slotSetSubFolderAvailability(folder, pinPath, state);
        };
        availability->addAction(Utility::vfsPinActionText(), this,
                                [setAvailability] { setAvailability(PinState::AlwaysLocal); });
        availability->addAction(Utility::vfsFreeUpSpaceActionText(), this,
                                [setAvailability] { setAvailability(PinState::OnlineOnly); });
        styleMenu(availability);
    }
    styleMenu(&menu);
    menu.exec(QCursor::pos());
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    if (indx.data(FolderStatusModel::AddFolderRole).toBool()) {
        if (model->flags(indx).testFlag(Qt::ItemIsEnabled))
            slotAddFolder();
        else
            QToolTip::showText(QCursor::pos(), indx.data(Qt::ToolTipRole).toString(), this);
        return;
    }
    if (model->rowKind(indx) != FolderStatusModel::SyncFolderRow)
        return;
    const QPoint pos = ui->_folderList->viewport()->mapFromGlobal(QCursor::pos());
    const QRect rect = ui->_folderList->visualRect(indx);
    if (FolderStatusDelegate::moreOptionsButtonRect(rect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
    } else if (FolderStatusDelegate::messagesAreaRect(rect).contains(pos)) {
        emit showIssuesList(accountState);
    } else if (accountState && accountState->state() == AccountState::Connected) {
        ui->_folderList->setExpanded(indx, !ui->_folderList->isExpanded(indx));
    }
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = currentFolderAlias();
    if (!alias.isEmpty())
        emit openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex index = ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid() || model->rowKind(index) != FolderStatusModel::SubFolderRow)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(index.data(FolderStatusModel::LocalPathRole).toString()));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = currentFolder())
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex index = ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid() || model->rowKind(index) != FolderStatusModel::SubFolderRow)
        return;
    openIgnoredFilesDialog(index.data(FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *table = new IgnoreListTableWidget(this);
    table->setFont(QFont(QStringLiteral("Segoe UI")));
    table->loadPatternFile(ignoreFile, false);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->layout()->setSpacing(16);
    buttons->setContentsMargins(0, 0, 11, 10);
    setPrimary(buttons->button(QDialogButtonBox::Ok));
    for (auto *button : buttons->buttons())
        button->setMinimumSize(80, 40);
    layout->addWidget(buttons);
    dialog->setPalette(pagePalette());
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(buttons, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QWidget::close);
    dialog->open();
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex index = ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    QString destination;
    switch (model->rowKind(index)) {
    case FolderStatusModel::SubFolderRow:
        destination = index.data(FolderStatusModel::LocalPathRole).toString();
        break;
    case FolderStatusModel::SyncFolderRow:
        if (const auto *record = model->recordForIndex(index); record && record->_folder)
            destination = record->_folder->path();
        break;
    default:
        return;
    }
    if (destination.endsWith(QLatin1Char('/')))
        destination.chop(1);
    if (destination.isEmpty())
        return;
    auto *dialog = new FolderCreationDialog(destination, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = currentFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    const bool paused = folder->syncPaused();
    if (!paused && !terminate && folder->isBusy()) {
        auto *box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
                                    tr("The syncing operation is running.<br/>Do you want to terminate it?"),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        setPrimary(box->button(QMessageBox::Yes));
        if (auto *row = box->findChild<QHBoxLayout *>())
            row->setSpacing(8);
        box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; }").arg(DialogStyles::labelFontStyleSheet()));
        connect(box, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->open();
        return;
    }
    if (folder->isBusy() && terminate)
        folder->slotTerminateSync();
    folder->setSyncPaused(!paused);
    model->slotUpdateFolderState(folder);
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = currentFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = currentFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = currentFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotRemoveCurrentFolder()
{
    Folder *folder = currentFolder();
    const QModelIndex index = ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid() || !folder)
        return;
    const QString alias = folder->alias();
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
                                tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                                   "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                                    .arg(folder->shortGuiLocalPath()),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; } QDialog { background-color: %2; }")
                           .arg(DialogStyles::labelFontStyleSheet(), backgroundColor()));
    auto *removeButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    setPrimary(removeButton);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    connect(box, &QMessageBox::finished, this, [this, box, removeButton, alias] {
        if (box->clickedButton() != removeButton)
            return;
        // The folder may have gone, and rows may have moved, while the box was open.
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder)
            return;
        FolderMan::instance()->removeFolder(folder);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(FolderStatusModel::AliasRole).toString() == alias) {
                model->removeRow(row);
                break;
            }
        }
        emit folderChanged();
    });
    box->open();
}

// ---- virtual files and availability

void AccountSettings::switchVfsWhenIdle(Folder *f, const std::function<void(Folder *)> &switchSteps)
{
    FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();
    auto connection = std::make_shared<QMetaObject::Connection>();
    // A folder removed while its sync was being stopped is not switched.
    const QPointer<Folder> guarded(f);
    const auto run = [connection, guarded, switchSteps] {
        if (*connection)
            QObject::disconnect(*connection);
        if (guarded)
            switchSteps(guarded);
    };
    if (f->isBusy()) {
        *connection = connect(f, &Folder::syncFinished, this, run);
        f->setVfsSwitchPending(true);
        f->slotTerminateSync();
        ui->_folderList->doItemsLayout();
    } else {
        run();
    }
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    const QPointer<Folder> f = currentFolder();
    if (!f)
        return;
    TandrelWizard::confirmVirtualFilesChoice(this, [this, f](bool enable) {
        if (enable && f)
            switchVfsWhenIdle(f, [this](Folder *folder) { enableVfs(folder); });
    });
}

void AccountSettings::enableVfs(Folder *f)
{
    qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << f->path();
    auto *journal = f->journalDb();
    bool ok = false;
    const QStringList oldBlackList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, {});
    f->setVirtualFilesEnabled(true);
    f->setVfsSwitchPending(false);
    f->setRootPinState(PinState::Unspecified);
    for (const auto &entry : oldBlackList) {
        journal->schedulePathForRemoteDiscovery(entry);
        // Entries are relative to the folder and end in "/"; pins are set without it.
        const QString path = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
        if (FileSystem::fileExists(f->filePath(path)) && !f->vfs()->setPinState(path, PinState::OnlineOnly))
            qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
    }
    f->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(f);
    ui->_folderList->doItemsLayout();
    ui->selectiveSyncStatus->setVisible(false);
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    const QPointer<Folder> f = currentFolder();
    if (!f)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
                                tr("This action will disable virtual file support. As a consequence contents of "
                                   "folders that are currently marked as \"available online only\" will be "
                                   "downloaded.\n\nThe only advantage of disabling virtual file support is that the "
                                   "selective sync feature will become available again.\n\nThis action will abort "
                                   "any currently running synchronization."),
                                QMessageBox::NoButton);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1 background-color: %2; }")
                           .arg(DialogStyles::labelFontStyleSheet(), backgroundColor()));
    auto *disable = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    setPrimary(disable);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, box, [this, box, disable, f] {
        box->deleteLater();
        if (box->clickedButton() != disable || !f)
            return;
        switchVfsWhenIdle(f, [this](Folder *folder) { disableVfs(folder); });
    });
    box->open();
}

void AccountSettings::disableVfs(Folder *f)
{
    qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << f->path();
    f->setVirtualFilesEnabled(false);
    f->setVfsSwitchPending(false);
    f->setRootPinState(PinState::AlwaysLocal);
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {});
    f->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(f);
    ui->_folderList->doItemsLayout();
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    if (state != PinState::OnlineOnly && state != PinState::AlwaysLocal)
        qCritical("ASSERT: \"%s\" in file %s, line %d", "state == PinState::OnlineOnly || state == PinState::AlwaysLocal",
                  __FILE__, __LINE__);
    if (Folder *folder = currentFolder()) {
        folder->setRootPinState(state);
        folder->scheduleThisFolderSoon();
    }
}

void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs()->setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// ---- adding a folder sync

void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false);
    auto *wizard = new FolderWizard(accountState->account(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

void AccountSettings::slotFolderWizardAccepted()
{
    auto *wizard = qobject_cast<FolderWizard *>(sender());
    if (!wizard)
        return;
    qCInfo(lcAccountSettings) << "Folder wizard completed";
    auto *folderMan = FolderMan::instance();

    FolderDefinition definition;
    definition.localPath = FolderDefinition::normalisedLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::normalisedTargetPath(wizard->property("targetPath").toString());
    if (wizard->property("useVirtualFiles").toBool())
        definition.virtualFilesMode = bestAvailableVfsMode();

    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!QDir().mkpath(definition.localPath)) {
            QMessageBox::warning(this, tr("Folder creation failed"),
                                 tr("<p>Could not create local folder <i>%1</i>.</p>")
                                     .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))));
            return;
        }
    }
    Utility::setupFavLink(definition.localPath);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();
    const QStringList blackList = wizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    Folder *f = folderMan->addFolder(accountState, definition);
    if (!f)
        return;
    if (definition.virtualFilesMode != Vfs::Off && wizard->property("useVirtualFiles").toBool())
        f->setRootPinState(PinState::OnlineOnly);
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::WhiteList, { QStringLiteral("/") });
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

// ---- selective sync and big folders

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const auto *record = model->recordForIndex(topLeft);
    if (!record)
        return;
    const bool dirty = model->isDirty();
    if (dirty && accountState->isConnected() && record->_checkState == Qt::Unchecked)
        ui->selectiveSyncLabel->show();
    const bool wasVisible = ui->selectiveSyncStatus->isVisible();
    if (dirty)
        ui->selectiveSyncStatus->setVisible(true);
    ui->selectiveSyncApply->setEnabled(true);
    setPrimary(ui->selectiveSyncApply);
    ui->selectiveSyncButtons->show();

    if (dirty != wasVisible) {
        auto *panel = ui->selectiveSyncStatus;
        const QSize hint = panel->sizeHint();
        if (dirty)
            panel->setMaximumHeight(0);
        auto *animation = new QPropertyAnimation(panel, "maximumHeight", panel);
        animation->setEndValue(model->isDirty() ? hint.height() : 0);
        connect(animation, &QAbstractAnimation::finished, panel, [panel, dirty] {
            panel->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!dirty)
                panel->hide();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    ui->selectiveSyncApply->setEnabled(false);
    ui->selectiveSyncStatus->setVisible(false);
    ui->selectiveSyncButtons->setVisible(false);
    ui->selectiveSyncLabel->hide();
}

void AccountSettings::refreshSelectiveSyncStatus()
{
    QString notSynced;
    QString grown;
    ui->bigFolderUi->setVisible(false);
    const auto append = [](QString &text, const QString &item) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += item;
    };
    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != accountState)
            continue;
        bool ok = false;
        const QStringList undecided = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::UndecidedList, &ok);
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        blackList.sort();
        for (const auto &entry : undecided) {
            const QString key = Utility::trailingSlashPath(entry);
            const QString name = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
            const QString link = model->indexForPath(folder, name).isValid()
                ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                      .arg(Utility::escape(name), Utility::escape(folder->alias()))
                : name;
            append(SyncJournalDb::findPathInSelectiveSyncList(blackList, key) ? notSynced : grown, link);
        }
    }

    QString notice;
    ConfigFile cfg;
    const auto limit = cfg.newBigFolderSizeLimit();
    if (!notSynced.isEmpty()) {
        QString leadIn;
        if (cfg.confirmExternalStorage()) {
            leadIn = limit.first ? tr("There are folders that were not synchronized because they are too big or "
                                      "external storages:")
                                 : tr("There are folders that were not synchronized because they are external "
                                      "storages:");
        } else {
            leadIn = tr("There are folders that were not synchronized because they are too big:");
        }
        notice = leadIn + QLatin1Char(' ') + notSynced;
    }
    if (!grown.isEmpty()) {
        if (!notice.isEmpty())
            notice += QLatin1Char('\n');
        notice += tr("There are folders that have grown in size beyond %1MB: %2").arg(QString::number(limit.second), grown);
    }
    ui->selectiveSyncNotification->setText(notice);
    ui->bigFolderUi->setVisible(!notice.isEmpty());
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = FolderMan::instance()->folder(parts.at(1));
    auto *list = ui->_folderList;
    const QModelIndex folderIndex = model->indexForPath(folder, QString());
    if (!list->isExpanded(folderIndex))
        list->setExpanded(folderIndex, true);
    const QModelIndex index = model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!list->isExpanded(ancestor))
            list->setExpanded(ancestor, true);
    }
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setCurrentIndex(index);
    list->scrollTo(index);
}

void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist)
{
    auto *journal = folder->journalDb();
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
    journal->setSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, {});
    for (const auto &path : foldersToRemoveFromBlacklist)
        journal->schedulePathForRemoteDiscovery(path);
    FolderMan::instance()->scheduleFolder(folder);
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (terminatingFolderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    terminatingFolderConnections.insert(
        alias, connect(folder, &Folder::syncFinished, this, [this, alias, blackList, folder, foldersToRemoveFromBlacklist] {
            if (const auto it = terminatingFolderConnections.find(alias); it != terminatingFolderConnections.end()) {
                disconnect(*it);
                terminatingFolderConnections.erase(it);
            }
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }));
    folder->slotTerminateSync();
}

// ---- end-to-end encryption

void AccountSettings::setupE2eEncryption()
{
    auto *e2e = accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    if (e2e->isInitialized())
        return;
    showEncryptionSetupMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        if (!e2e->getPublicKey().isNull()) {
            ui->encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    // All runs end with the same signal: a set-up asked for while this first look for the keys
    // goes on waits for its end, so that it never takes that end for its own.
    _keyRun = KeyRun::Check;
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        const bool setUpNext = _keySetUpAfterCheck;
        _keyRun = KeyRun::None;
        _keySetUpAfterCheck = false;
        if (setUpNext)
            slotE2eEncryptionGenerateKeys();
    }, Qt::SingleShotConnection);
    e2e->initialize(this);
}

void AccountSettings::showEncryptionSetupMessage()
{
    ui->encryptionMessageLabel->setText(
        tr("This account supports end-to-end encryption, but it needs to be set up first."));
    setEncryptionIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), QSize(64, 64)));
    ui->encryptionMessage->hide();
    auto *action = encryptionMessageAction(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys);
}

QAction *AccountSettings::encryptionMessageAction(const QString &title, const QString &actionId)
{
    for (auto *action : ui->encryptionMessage->actions()) {
        if (action->property("id").toString() == actionId)
            return action;
    }
    auto *action = new QAction(title, this);
    if (!actionId.isEmpty())
        action->setProperty("id", actionId);
    ui->encryptionMessage->addAction(action);
    rebuildEncryptionMessageButtons();
    return action;
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    for (auto *action : ui->encryptionMessage->actions()) {
        if (action->property("id").toString() == actionId) {
            ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            rebuildEncryptionMessageButtons();
            return;
        }
    }
}

void AccountSettings::removeAllEncryptionMessageActions()
{
    for (auto *action : ui->encryptionMessage->actions())
        ui->encryptionMessage->removeAction(action);
    rebuildEncryptionMessageButtons();
}

void AccountSettings::rebuildEncryptionMessageButtons()
{
    auto *layout = ui->encryptionMessageButtonsLayout;
    for (auto *button : std::as_const(encryptionMessageButtons)) {
        layout->removeWidget(button);
        button->deleteLater();
    }
    encryptionMessageButtons.clear();
    int insertAt = -1;
    for (int i = 0; i < layout->count() && insertAt < 0; ++i) {
        if (layout->itemAt(i)->spacerItem())
            insertAt = i;
    }
    if (insertAt < 0) {
        layout->addStretch();
        insertAt = layout->count() - 1;
    }
    for (auto *action : ui->encryptionMessage->actions()) {
        auto *button = new QPushButton(ui->encryptionMessage);
        const auto mirror = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        mirror();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, mirror);
        layout->insertWidget(insertAt++, button);
        encryptionMessageButtons.insert(action, button);
    }
}

void AccountSettings::setEncryptionIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        ui->encryptionMessageIcon->clear();
        ui->encryptionMessageIcon->hide();
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    ui->encryptionMessageIcon->setPixmap(icon.pixmap(size, size));
    ui->encryptionMessageIcon->show();
}

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    if (_keyRun == KeyRun::Check) {
        _keySetUpAfterCheck = true;
        return;
    }
    if (_keyRun == KeyRun::SetUp)
        return;
    _keyRun = KeyRun::SetUp;
    const AccountPtr account = accountState->account();
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotE2eEncryptionInitializationFinished);
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = accountState->account();
    disconnect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotE2eEncryptionInitializationFinished);
    _keyRun = KeyRun::None;
    if (account->e2e()->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->getMnemonic());
        emit account->wantsFoldersSynced();
    }
    account->setAskUserForMnemonic(false);
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("Dialog"));
    dialog.setWindowModality(Qt::NonModal);
    dialog.resize(588, 131);
    dialog.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    dialog.setSizeGripEnabled(false);
    auto *gridLayout = new QGridLayout(&dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *verticalLayout = namedLayout<QVBoxLayout>("verticalLayout");
    verticalLayout->setSpacing(7);
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = named<QLabel>(&dialog, "label");
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setMinimumSize(0, 0);
    label->setSizeIncrement(0, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *lineEdit = named<QLineEdit>(&dialog, "lineEdit");
    verticalLayout->addWidget(lineEdit);
    auto *buttonBox = named<QDialogButtonBox>(&dialog, "buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    connect(buttonBox, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 0, 0);

    dialog.setWindowTitle(tr("End-to-end encryption mnemonic"));
    label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                      "Please note it down and keep it safe. You will need it to set-up the synchronization of "
                      "encrypted folders on your other devices."));
    QFont monospace(QStringLiteral("Monospace"));
    monospace.setStyleHint(QFont::TypeWriter);
    lineEdit->setFont(monospace);
    lineEdit->setText(mnemonic);
    lineEdit->setReadOnly(true);
    lineEdit->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    lineEdit->selectAll();
    lineEdit->setAlignment(Qt::AlignCenter);
    lineEdit->setFixedWidth(QFontMetrics(QFont(QString(), 0)).horizontalAdvance(mnemonic));
    dialog.resize(dialog.sizeHint());
    dialog.exec();
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    auto *e2e = accountState->account()->e2e();
    if (!e2e->isInitialized())
        return;
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != accountState)
            continue;
        bool ok = false;
        const QStringList waiting = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, &ok);
        if (waiting.isEmpty())
            continue;
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        if (blackList.isEmpty())
            continue;
        qsizetype removed = 0;
        for (const auto &path : waiting)
            removed += blackList.removeAll(path);
        if (removed == 0)
            continue;
        if (folder->isBusy()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, waiting);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, waiting);
    }
}

bool AccountSettings::canEncryptSubfolder(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    Folder *folder = folderInfo->_folder;
    if (folderInfo->_fileId.isEmpty()) {
        QString text = tr("Please wait for the folder to sync before trying to encrypt it.");
        const auto status = folder ? folder->syncResult().status() : SyncResult::Undefined;
        if (status == SyncResult::Problem)
            text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has "
                      "synced successfully");
        else if (status == SyncResult::Error)
            text = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                      "successfully");
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
        box.exec();
        return false;
    }
    auto *e2e = accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on "
                           "this device.\nWould you like to do this now?"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        if (box.exec() == QMessageBox::Ok)
            slotE2eEncryptionGenerateKeys();
        return false;
    }
    // Hidden entries count as content unless the folder leaves them out of the sync: they
    // would stay on the server unencrypted inside a folder marked encrypted.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Drives;
    if (!folder->ignoreHiddenFiles())
        filters |= QDir::Hidden;
    if (!QDir(folder->path() + folderInfo->_path).entryList(filters).isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new "
                           "sync, then encrypt it."),
                        QMessageBox::Ok);
        box.exec();
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_folder || !canEncryptSubfolder(folderInfo))
        return;
    Folder *folder = folderInfo->_folder;
    const QString alias = folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    const auto encrypt = [this, alias, path, fileId] { encryptSubfolder(alias, path, fileId); };
    if (folder->virtualFilesEnabled() && folder->vfs()->mode() == Vfs::WindowsCfApi)
        confirmSubfolderEncryptionWithVirtualFiles(encrypt);
    else
        confirmSubfolderEncryption(encrypt);
}

namespace {
    QMessageBox *encryptionConfirmation(const QString &text)
    {
        auto *box = new QMessageBox(QMessageBox::Warning, QString(), text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QMessageBox::Cancel)->setText(tr("Do not encrypt folder"));
        box->addButton(QMessageBox::Ok)->setText(tr("Encrypt folder"));
        return box;
    }
} // namespace

void AccountSettings::confirmSubfolderEncryption(const std::function<void()> &encrypt)
{
    auto *box = encryptionConfirmation(tr("End-to-end Encryption"));
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(tr("This will encrypt your folder and all files within it. These files will no longer be "
                               "accessible without your encryption mnemonic key. \n<b>This process is not "
                               "reversible. Are you sure you want to proceed?</b>"));
    connect(box, &QMessageBox::accepted, this, encrypt);
    box->open();
}

void AccountSettings::confirmSubfolderEncryptionWithVirtualFiles(const std::function<void()> &encrypt)
{
    auto *box = encryptionConfirmation(tr("End-to-end Encryption with Virtual Files"));
    box->setInformativeText(
        tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to "
           "implicitly download virtual files that are end-to-end encrypted. To get the best experience with virtual "
           "files and end-to-end encryption, make sure the encrypted folder is marked with \"Make always available "
           "locally\"."));
    connect(box, &QMessageBox::accepted, this, encrypt);
    box->open();
}

void AccountSettings::encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId)
{
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
        QMessageBox::warning(nullptr, tr("Encryption failed"),
                             tr("Could not encrypt folder because the folder does not exist anymore"));
        return;
    }
    const QString plainPath = path.chopped(1);
    auto *job = new EncryptFolderJob(accountState->account(), folder->journalDb(), plainPath, plainPath,
                                     folder->remotePath(), fileId, nullptr, {}, nullptr);
    job->setParent(this);
    job->setProperty("folder", QVariant::fromValue(folder));
    job->setProperty("path", path);
    connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
    job->start();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    if (!job->errorString().isEmpty())
        QMessageBox::warning(nullptr, tr("Warning"), job->errorString());
    auto *folder = job->property("folder").value<Folder *>();
    // The folder may have been removed while the job ran: the model then has no row to list again.
    if (FolderMan::instance()->map().values().contains(folder)) {
        const QString path = job->property("path").toString();
        const QModelIndex index = model->indexForPath(folder, path.chopped(1));
        if (index.parent().isValid())
            model->refetch(index.parent());
    }
    job->deleteLater();
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account)
{
    QMessageBox box;
    box.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    box.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                    .arg(account->davUser()));
    box.setInformativeText(tr("Forgetting end-to-end encryption will remove the sensitive data and all the "
                              "encrypted files from this device.<br>However, the encrypted files will remain on the "
                              "server and all your other devices, if configured."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.adjustSize();
    if (box.exec() != QMessageBox::Ok)
        return;
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption);
    account->e2e()->forgetSensitiveData();
}

void AccountSettings::forgetE2eEncryption()
{
    removeAllEncryptionMessageActions();
    ui->encryptionMessageLabel->setText({});
    setEncryptionIcon({});
    showEncryptionSetupMessage();
    const AccountPtr account = accountState->account();
    if (!account->e2e()->isInitialized())
        FolderMan::instance()->removeE2eFiles(account);
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    auto *action = encryptionMessageAction(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    connect(action, &QAction::triggered, this, [this] { migrateCertificateForAccount(accountState->account()); });
}

void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    removeAllEncryptionMessageActions();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

void AccountSettings::slotE2eEncryptionMnemonicReady()
{
}

void AccountSettings::checkClientSideEncryptionState()
{
}

} // namespace TDC
