#pragma once

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QString;
class QUrl;
class QWidget;

namespace TDC {

// The proxy controls that the network page and the wizard's proxy dialog share: the "Proxy
// Settings" group with its three choices and the manual settings below them, as the form
// leaves them (authentication off and disabled, no type entries, no placeholders).
struct ProxyGroupForm
{
    QGroupBox *proxyGroupBox = nullptr;
    QRadioButton *noProxyRadioButton = nullptr;
    QRadioButton *systemProxyRadioButton = nullptr;
    QRadioButton *manualProxyRadioButton = nullptr;
    QWidget *manualSettings = nullptr;
    QComboBox *typeComboBox = nullptr;
    QLabel *hostLabel = nullptr;
    QLineEdit *hostLineEdit = nullptr;
    QLabel *label = nullptr;
    QSpinBox *portSpinBox = nullptr;
    QCheckBox *authRequiredcheckBox = nullptr;
    QWidget *authWidgets = nullptr;
    QLineEdit *userLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QLabel *labelLocalhost = nullptr;

    // Builds the group as a child of parent; its texts are translated in context.
    void setupUi(QWidget *parent, const char *context);

    // A red border on the host field while it is enabled and empty.
    void checkEmptyProxyHost() const;

    // Whether a proxy never applies to a server at url: a host that is "localhost", starts
    // with "127." or is the IPv6 loopback.
    static bool isLocalhost(const QUrl &url);
};

} // namespace TDC
