#include "logbrowser.h"

#include "configfile.h"
#include "logger.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace TDC {

namespace {
    const auto mainLogBaseName = QStringLiteral("solvanekesh.log");

    QLabel *wrappedLabel(const QString &text, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
        return label;
    }
} // namespace

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *layout = new QVBoxLayout(this);

    auto *explanation = wrappedLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing problems.\n"
           "Since log files can get large, the client will start a new one for each sync run and compress older ones. "
           "It will also delete log files after a couple of hours to avoid consuming too much disk space.\n"
           "If enabled, logs will be written to %1")
            .arg(Logger::instance()->temporaryFolderLogDirPath()),
        this);
    explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(explanation);

    auto *enableLogging = new QCheckBox(tr("Enable logging to temporary folder"), this);
    enableLogging->setObjectName(QStringLiteral("enableLoggingCheckBox"));
    enableLogging->setChecked(ConfigFile().automaticLogDir());
    connect(enableLogging, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(enableLogging);

    layout->addWidget(wrappedLabel(tr("This setting persists across client restarts.\n"
                                      "Note that using any logging command line options will override this setting."),
                                   this));

    auto *openFolder = new QPushButton(tr("Open folder"), this);
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolder, &QPushButton::clicked, this, [] {
        // The logger writes only into a folder private to this user: one made more open
        // would never receive logs.
        const QString path = Logger::instance()->temporaryFolderLogDirPath();
        Logger::ensurePrivateFolder(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    layout->addWidget(openFolder);
    layout->addStretch();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::clicked, this, &LogBrowser::close);
    layout->addWidget(buttons);

    setModal(false);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::Key_F12));
    connect(closeAction, &QAction::triggered, this, &LogBrowser::close);
    addAction(closeAction);

    ConfigFile().restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    auto *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(mainLogBaseName, Logger::Log);
    }
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace TDC
