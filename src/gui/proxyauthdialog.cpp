#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace TDC {

namespace {
    QLabel *namedLabel(const QString &objectName, const QString &text, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(objectName);
        return label;
    }
} // namespace

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(QStringLiteral("TextLabel"), this))
    , _usernameEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("TDC__ProxyAuthDialog"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWindowTitle(tr("Proxy authentication required"));

    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    _proxyAddress->setTextFormat(Qt::PlainText);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(namedLabel(QStringLiteral("label"), tr("The proxy server needs a username and password."), this),
                    0, 0, 1, 2);
    grid->addWidget(namedLabel(QStringLiteral("label_4"), tr("Proxy:"), this), 2, 0);
    grid->addWidget(_proxyAddress, 2, 1);
    grid->addWidget(namedLabel(QStringLiteral("label_2"), tr("Username:"), this), 3, 0);
    grid->addWidget(_usernameEdit, 3, 1);
    grid->addWidget(namedLabel(QStringLiteral("label_3"), tr("Password:"), this), 4, 0);
    grid->addWidget(_passwordEdit, 4, 1);
    grid->addWidget(buttons, 5, 0, 1, 2);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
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
    _usernameEdit->setFocus(Qt::OtherFocusReason);
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace TDC
