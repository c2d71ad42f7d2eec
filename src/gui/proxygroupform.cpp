#include "proxygroupform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>

namespace TDC {

namespace {
    template <typename T>
    T *named(T *widget, const char *objectName)
    {
        widget->setObjectName(QLatin1String(objectName));
        return widget;
    }
} // namespace

void ProxyGroupForm::setupUi(QWidget *parent, const char *context)
{
    const auto text = [context](const char *source) { return QCoreApplication::translate(context, source); };

    proxyGroupBox = named(new QGroupBox(text("Proxy Settings"), parent), "proxyGroupBox");
    noProxyRadioButton = named(new QRadioButton(text("No proxy"), proxyGroupBox), "noProxyRadioButton");
    noProxyRadioButton->setChecked(true);
    systemProxyRadioButton = named(new QRadioButton(text("Use system proxy"), proxyGroupBox), "systemProxyRadioButton");
    manualProxyRadioButton =
        named(new QRadioButton(text("Manually specify proxy"), proxyGroupBox), "manualProxyRadioButton");

    manualSettings = named(new QWidget(proxyGroupBox), "manualSettings");
    typeComboBox = named(new QComboBox(manualSettings), "typeComboBox");
    hostLabel = named(new QLabel(text("Host"), manualSettings), "hostLabel");
    hostLineEdit = named(new QLineEdit(manualSettings), "hostLineEdit");
    hostLabel->setBuddy(hostLineEdit);
    label = named(new QLabel(QStringLiteral(":"), manualSettings), "label");
    portSpinBox = named(new QSpinBox(manualSettings), "portSpinBox");
    portSpinBox->setRange(1, 65535);
    portSpinBox->setValue(8080);
    label->setBuddy(portSpinBox);
    authRequiredcheckBox =
        named(new QCheckBox(text("Proxy server requires authentication"), manualSettings), "authRequiredcheckBox");
    authRequiredcheckBox->setEnabled(false);
    authWidgets = named(new QWidget(manualSettings), "authWidgets");
    userLineEdit = named(new QLineEdit(authWidgets), "userLineEdit");
    userLineEdit->setEnabled(false);
    passwordLineEdit = named(new QLineEdit(authWidgets), "passwordLineEdit");
    passwordLineEdit->setEnabled(false);
    passwordLineEdit->setEchoMode(QLineEdit::Password);

    auto *authLayout = new QHBoxLayout(authWidgets);
    authLayout->setContentsMargins(0, 0, 0, 0);
    authLayout->addWidget(userLineEdit);
    authLayout->addWidget(passwordLineEdit);

    auto *manualLayout = new QGridLayout(manualSettings);
    manualLayout->setContentsMargins(0, 0, 0, 0);
    manualLayout->addWidget(typeComboBox, 0, 0, 1, 4);
    manualLayout->addWidget(hostLabel, 1, 0);
    manualLayout->addWidget(hostLineEdit, 1, 1);
    manualLayout->addWidget(label, 1, 2);
    manualLayout->addWidget(portSpinBox, 1, 3);
    manualLayout->addWidget(authRequiredcheckBox, 2, 0, 1, 4);
    manualLayout->addWidget(authWidgets, 3, 0, 1, 4);
    manualLayout->setColumnStretch(1, 1);

    labelLocalhost = named(
        new QLabel(text("Note: proxy settings have no effects for accounts on localhost"), proxyGroupBox), "labelLocalhost");
    labelLocalhost->setWordWrap(true);

    auto *groupLayout = new QGridLayout(proxyGroupBox);
    groupLayout->addWidget(noProxyRadioButton, 0, 0);
    groupLayout->addWidget(systemProxyRadioButton, 1, 0);
    groupLayout->addWidget(manualProxyRadioButton, 2, 0);
    groupLayout->addWidget(manualSettings, 3, 0, 1, 3);
    groupLayout->addWidget(labelLocalhost, 4, 0, 1, 3);
}

void ProxyGroupForm::checkEmptyProxyHost() const
{
    const bool missing = hostLineEdit->isEnabled() && hostLineEdit->text().isEmpty();
    hostLineEdit->setStyleSheet(missing ? QStringLiteral("border: 1px solid red") : QString());
}

bool ProxyGroupForm::isLocalhost(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    // QUrl gives an IPv6 host without its brackets; the bracketed form is accepted as well.
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
        || host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

} // namespace TDC
