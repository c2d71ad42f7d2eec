/*
 * Runs the account wizard's window: it moves from page to page and passes work between the pages
 * and the set-up controller. A page's request leaves as a signal that the constructor forwards
 * unchanged. The answer comes back through setAuthType, which picks the sign-in page, or through
 * successfulStep, which informs the current page and then moves on or ends the set-up. A page
 * change leads to slotCurrentPageChanged, which arranges the buttons. The chosen sign-in page
 * stays in _credentialsPage, so setAuthType has to run before credentialsFromPage can return
 * anything but null.
 */
#include "tandrelwizard.h"

#include "configfile.h"
#include "dataprotectionpage.h"
#include "dataprotectionsettingspage.h"
#include "flow2authcredspage.h"
#include "guiutility.h"
#include "tandreladvancedsetuppage.h"
#include "tandrelgui.h"
#include "tandrelhttpcredspage.h"
#include "tandrelsetuppage.h"
#include "termsofservicewizardpage.h"
#include "theme.h"
#include "vfs.h"
#include "webviewpage.h"
#include "welcomepage.h"
#include "wizardcommon.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace TDC {

// The web view page is created even when login flow v2 is forced, but then it gets neither a page
// id nor a connection, so the wizard cannot move to it. setAuthType tests the same flag and has to
// stay in step with the two conditions here.
TandrelWizard::TandrelWizard(QWidget *parent)
    : QWizard(parent)
    , _loginFlowV2Forced(ConfigFile().forceLoginV2())
    , _welcomePage(new WelcomePage(this))
    , _setupPage(new TandrelSetupPage(this))
    , _httpCredsPage(new TandrelHttpCredsPage(this))
    , _flow2CredsPage(new Flow2AuthCredsPage(this))
    , _termsOfServicePage(new TermsOfServiceWizardPage(this))
    , _advancedSetupPage(new TandrelAdvancedSetupPage(this))
    , _dataProtectionPage(new DataProtectionPage(this))
    , _dataProtectionSettingsPage(new DataProtectionSettingsPage(this))
    , _webViewPage(new WebViewPage(this))
{
    setObjectName(QStringLiteral("tandrelWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    setPage(WelcomePageId, _welcomePage);
    setPage(ServerAddressPageId, _setupPage);
    setPage(BasicCredentialsPageId, _httpCredsPage);
    setPage(LoginFlowPageId, _flow2CredsPage);
    setPage(TermsOfServicePageId, _termsOfServicePage);
    setPage(DataProtectionPageId, _dataProtectionPage);
    setPage(DataProtectionSettingsPageId, _dataProtectionSettingsPage);
    setPage(AdvancedSetupPageId, _advancedSetupPage);
    if (!_loginFlowV2Forced) {
        setPage(WebLoginPageId, _webViewPage);
    }

    // However the dialog ends, its result goes out as basicSetupFinished. successfulStep cuts
    // exactly this connection before it emits the signal itself, so the two places have to be
    // changed together.
    connect(this, &QDialog::finished, this, &TandrelWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &TandrelWizard::slotCurrentPageChanged);
    connect(_setupPage, &TandrelSetupPage::determineAuthType, this, &TandrelWizard::determineAuthType);
    connect(_httpCredsPage, &TandrelHttpCredsPage::connectToTDUrl, this, &TandrelWizard::connectToTDUrl);
    connect(_flow2CredsPage, &Flow2AuthCredsPage::connectToTDUrl, this, &TandrelWizard::connectToTDUrl);
    if (!_loginFlowV2Forced) {
        connect(_webViewPage, &WebViewPage::connectToTDUrl, this, &TandrelWizard::connectToTDUrl);
    }
    connect(_advancedSetupPage, &TandrelAdvancedSetupPage::createLocalAndRemoteFolders, this,
            &TandrelWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &TandrelWizard::slotCustomButtonClicked);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // The built-in Cancel button is off because the button labelled "Cancel" is CustomButton2: its
    // click reaches slotCustomButtonClicked, which restarts the wizard instead of closing it.
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::NextButton, tr("Next"));
    setButtonText(QWizard::BackButton, tr("Back"));
    // Next keeps its space in the layout while it is hidden, so the remaining buttons do not shift
    // on pages that hide it.
    auto nextPolicy = button(QWizard::NextButton)->sizePolicy();
    nextPolicy.setRetainSizeWhenHidden(true);
    button(QWizard::NextButton)->setSizePolicy(nextPolicy);

    connect(this, &TandrelWizard::styleChanged, _setupPage, &TandrelSetupPage::slotStyleChanged);
    connect(this, &TandrelWizard::styleChanged, _advancedSetupPage, &TandrelAdvancedSetupPage::slotStyleChanged);
    connect(this, &TandrelWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &TandrelWizard::styleChanged, _termsOfServicePage, &TermsOfServiceWizardPage::styleChanged);

    applyBackgroundColor();
    // Coming back to the window, for instance from the browser, triggers a poll on the login flow
    // page at once.
    connect(this, &TandrelWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::slotPollNow);

    adjustWizardSize();
    centerOnScreen();
    // No focus policy of its own: a wizard that takes focus pulls it from the address field as
    // soon as the first key makes the page complete.
}

QString TandrelWizard::serverUrl() const
{
    // Whitespace around the address, as pasted text often has, is cut off, and runs of it inside
    // become one space.
    return field(QStringLiteral("TDUrl")).toString().simplified();
}

void TandrelWizard::presetServerUrl(const QString &url)
{
    _setupPage->presetServerUrl(url);
}

void TandrelWizard::showPageError(const QString &message)
{
    switch (currentId()) {
    case ServerAddressPageId:
        _setupPage->setConnectionError(message);
        break;
    case BasicCredentialsPageId:
        _httpCredsPage->setErrorString(message);
        break;
    case AdvancedSetupPageId:
        _advancedSetupPage->setErrorString(message);
        break;
    default:
        break;
    }
}

AbstractCredentials *TandrelWizard::credentialsFromPage() const
{
    // Which page answers depends on the last setAuthType call, not on the page that is current.
    return _credentialsPage ? _credentialsPage->createCredentials() : nullptr;
}

QString TandrelWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList TandrelWizard::blackList() const
{
    return _advancedSetupPage->blackList();
}

bool TandrelWizard::bigFolderConfirmationChosen() const
{
    return _advancedSetupPage->bigFolderConfirmationChosen();
}

bool TandrelWizard::virtualFilesChosen() const
{
    return _advancedSetupPage->virtualFilesChosen();
}

bool TandrelWizard::importClientCertificate(const QByteArray &bundle, const QByteArray &password)
{
    QByteArray bytes = bundle;
    // QBuffer takes a pointer to a non-const array, hence the local copy; importPkcs12 needs the
    // device to be open for reading.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, password)) {
        return false;
    }
    // The members are replaced only after the import has succeeded, and all together, so the
    // archive, password, key and certificates always belong to the same bundle.
    _clientCertificateArchive = bundle;
    _clientCertificatePassword = password;
    _clientKey = key;
    _clientCertificate = certificate;
    _clientCaCertificates = caCertificates;
    return true;
}

void TandrelWizard::raiseToFront()
{
    tandrelGui::raiseDialog(this);
}

void TandrelWizard::centerOnScreen()
{
    QWidget *top = window();
    const QPoint position = top->pos();
    QScreen *screen = QGuiApplication::screenAt(position);
    // No screen is found when the window's top left corner lies outside all of them, for example
    // after a monitor was unplugged.
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    // frameGeometry includes the title bar and borders, and move() places the frame's corner as
    // well, so the window is centred with its decoration. On a 1920x1080 screen at the origin, a
    // 680x560 frame gets its corner at (620, 260).
    QRect frame = top->frameGeometry();
    frame.moveCenter(screen->geometry().center());
    top->move(frame.topLeft());
}

// Takes the server's sign-in method and moves on to the matching page. An unknown method
// (NoAuthType) is treated like Basic and leads to the user name and password page.
void TandrelWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _setupPage->markAuthTypeKnown(type);
    switch (type) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        _credentialsPage = _httpCredsPage;
        break;
    case DetermineAuthTypeJob::WebViewFlow:
        // With v2 forced the web view page is not registered, so its flow is served by the v2
        // page. The casts give both branches the common base type that the conditional operator
        // needs.
        _credentialsPage = _loginFlowV2Forced ? static_cast<AbstractCredentialsWizardPage *>(_flow2CredsPage)
                                              : static_cast<AbstractCredentialsWizardPage *>(_webViewPage);
        break;
    case DetermineAuthTypeJob::LoginFlowV2:
        _credentialsPage = _flow2CredsPage;
        break;
    }
    // This comes last, so that _credentialsPage is already set when the sign-in page becomes
    // current.
    next();
}

void TandrelWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->setRemoteFolder(remoteFolder);
}

void TandrelWizard::appendToConfigurationLog(const QString &message, LogType type)
{
    // Both log types are stored alike; the type does not change the entry.
    Q_UNUSED(type)
    _setupLog.append(message);
    qCDebug(lcWizard) << "Setup-Log: " << message;
}

void TandrelWizard::setButtons(const QList<QWizard::WizardButton> &layout)
{
    setButtonLayout(layout);
}

// Runs after each page change. The id can also be -1, which QWizard reports when no page is
// current; page() then returns null and the default branch applies.
void TandrelWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;
    // Forgetting the last drawn page lets eventFilter report a page again when the user returns to
    // it.
    _drawnPageTold = -1;
    if (auto *current = page(id))
        current->installEventFilter(this);
    switch (id) {
    case ServerAddressPageId:
        setButtons({QWizard::BackButton, QWizard::Stretch, QWizard::NextButton});
        // button() returns a QAbstractButton, which has no setDefault, hence the cast.
        if (auto *nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
        presetServerUrl(Theme::instance()->overrideServerUrl());
        // QWizard initialises a page, if at all, before it signals the change, thus before the
        // address is preset above. The explicit call lets the page start from the preset address.
        _setupPage->initializePage();
        // Has to follow setButtons, since laying out the buttons shows the ones in the layout
        // again.
        button(QWizard::BackButton)->setVisible(false);
        break;
    case LoginFlowPageId:
    case WebLoginPageId:
    case TermsOfServicePageId:
        setButtons({QWizard::BackButton, QWizard::Stretch});
        button(QWizard::BackButton)->setVisible(false);
        break;
    case DataProtectionPageId:
    case DataProtectionSettingsPageId:
        button(QWizard::BackButton)->setVisible(false);
        button(QWizard::NextButton)->setVisible(false);
        break;
    case AdvancedSetupPageId:
        setButtons({QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton});
        break;
    default:
        setButtons({QWizard::BackButton, QWizard::Stretch, QWizard::NextButton});
        if (auto *nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
        if (id == WelcomePageId) {
            _welcomePage->focusLoginButton();
        }
        break;
    }
}

bool TandrelWizard::eventFilter(QObject *watched, QEvent *event)
{
    // A page's first paint is told once the window shows it, so that a trial run knows when to
    // take its picture.
    if (event->type() == QEvent::Paint && watched == currentPage() && _drawnPageTold != currentId()) {
        // Set before the timer is started, so further paints of the same page are not reported.
        // The id is captured by value because the current page may have changed when the timer
        // fires.
        _drawnPageTold = currentId();
        QTimer::singleShot(0, this, [id = currentId()] { qCDebug(lcWizard) << "Wizard page" << id << "is drawn"; });
    }
    return QWizard::eventFilter(watched, event);
}

// Called when the controller has finished the current page's work. The page is told first, then
// the window is raised, as the user may still be in the browser, and the wizard goes on to the
// next page or ends the set-up.
void TandrelWizard::successfulStep()
{
    switch (currentId()) {
    case ServerAddressPageId:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case BasicCredentialsPageId:
        _httpCredsPage->setConnected();
        break;
    case LoginFlowPageId:
        _flow2CredsPage->setConnected();
        break;
    case WebLoginPageId:
        if (!_loginFlowV2Forced) {
            _webViewPage->setConnected();
        }
        break;
    case AdvancedSetupPageId:
        _advancedSetupPage->foldersCreated();
        break;
    default:
        break;
    }
    raiseToFront();
    if (currentPage() && currentPage()->nextId() != -1) {
        next();
        return;
    }
    // There is no next page, so the set-up is complete. Without the disconnect, ending the dialog
    // later would emit finished and with it a second basicSetupFinished.
    disconnect(this, &QDialog::finished, this, &TandrelWizard::basicSetupFinished);
    emit basicSetupFinished(QDialog::Accepted);
}

void TandrelWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1) {
        emit skipFolderConfiguration();
    } else if (which == QWizard::CustomButton2) {
        // Going back to the start page also clears the refusal of the terms, so it does not carry
        // over into the next attempt.
        restart();
        _termsNotAccepted = false;
    }
}

void TandrelWizard::adjustWizardSize()
{
    // One size for every page, so that the window does not jump from page to page: wide and high
    // enough for the fullest one, the folder choice of a folder that is not empty.
    setFixedSize(windowSize);
}

// Gives the three palette roles one colour, so that areas painted with them do not stand out from
// each other. It runs again on every styling change, because the dark mode may have been switched.
void TandrelWizard::applyBackgroundColor()
{
    const QColor color(Theme::instance()->darkMode() ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF"));
    QPalette wizardPalette = palette();
    wizardPalette.setColor(QPalette::All, QPalette::Base, color);
    wizardPalette.setColor(QPalette::All, backgroundRole(), color);
    wizardPalette.setColor(QPalette::All, QPalette::Mid, color);
    setPalette(wizardPalette);
}

void TandrelWizard::changeEvent(QEvent *event)
{
    switch (Utility::windowChangeOf(event, this)) {
    case Utility::WindowChange::Styling:
        // The wizard's palette is updated before the pages hear of the change, so they restyle
        // against the new colours.
        applyBackgroundColor();
        emit styleChanged();
        break;
    case Utility::WindowChange::Activated:
        emit onActivate();
        break;
    case Utility::WindowChange::None:
        break;
    }
    QWizard::changeEvent(event);
}

void TandrelWizard::closeEvent(QCloseEvent *event)
{
    // Goes out before QWizard handles the event, which rejects a visible dialog and so emits
    // finished: listeners get wizardClosed before basicSetupFinished.
    emit wizardClosed();
    QWizard::closeEvent(event);
}

void TandrelWizard::confirmVirtualFilesChoice(QWidget *receiver, const std::function<void(bool)> &callback)
{
    switch (bestAvailableVfsMode()) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::WithSuffix:
        break;
    default:
        callback(false);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
        tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny \"%1\" "
           "file will be created for each file that exists on the server. The contents can be downloaded by running "
           "these files or by using their context menu.\n\n"
           "The virtual files mode is mutually exclusive with selective sync. Currently unselected folders will be "
           "translated to online-only folders and your selective sync settings will be reset.\n\n"
           "Switching to this mode will abort any currently running synchronization.\n\n"
           "This is a new, experimental mode. If you decide to use it, please report any issues that come up.")
            .arg(QStringLiteral(".VarentaSolvaneKesh_virtual")),
        QMessageBox::NoButton, receiver);
    auto *enable = box->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    // As the only button with the reject role it also serves as the escape button, so pressing
    // Escape counts as a refusal.
    box->addButton(tr("Stay safe"), QMessageBox::RejectRole);
    // open() returns at once, so the lambda keeps its own copy of callback. With receiver as the
    // context, callback is not run once receiver is gone; the box, its child, goes with it.
    connect(box, &QMessageBox::finished, receiver, [box, enable, callback] {
        callback(box->clickedButton() == enable);
        box->deleteLater();
    });
    box->open();
}

} // namespace TDC
