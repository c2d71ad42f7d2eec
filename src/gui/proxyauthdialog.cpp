#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace TDC {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel)
    , _usernameEdit(new QLineEdit)
    , _passwordEdit(new QLineEdit)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Proxy authentication required"));

    auto *text = new QLabel(tr("The proxy server needs a username and password."));
    text->setWordWrap(true);
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    _proxyAddress->setTextFormat(Qt::PlainText);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(tr("Proxy:"), _proxyAddress);
    form->addRow(tr("Username:"), _usernameEdit);
    form->addRow(tr("Password:"), _passwordEdit);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    _usernameEdit->clear();
    _passwordEdit->clear();
    _usernameEdit->setFocus();
}

} // namespace TDC
