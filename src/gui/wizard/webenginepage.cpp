/*
 * Decides what the embedded login may open: navigation is filtered by scheme, new windows go to a
 * page of their own kind on the same profile, and certificate errors are put to the user. The
 * filter depends on setHttpsOnly; until that is set, each navigation passes.
 */
#include "webenginepage.h"

#include "externalwebenginepage.h"

#include <QMessageBox>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

namespace TDC {

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebEnginePage::slotCertificateError);
}

QWebEnginePage *WebEnginePage::createWindow(QWebEnginePage::WebWindowType)
{
    // Owned by the view, so that the pages go with it.
    QObject *owner = QWebEngineView::forPage(this);
    // A page that no view shows yet becomes the owner itself, so the new page has a parent in
    // either case.
    return new ExternalWebEnginePage(profile(), owner ? owner : this);
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType, bool)
{
    if (_httpsOnly && url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("cr")) {
        QMessageBox::warning(nullptr, QStringLiteral("Security warning"),
                             QStringLiteral("Can not follow non https link on a https website. This might be a security "
                                            "issue. Please contact your administrator"));
        return false;
    }
    return true;
}

void WebEnginePage::slotCertificateError(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError answer = error;
    // Pauses the load until the user has answered; the signal hands over a const reference, hence
    // the copy to call this on.
    answer.defer();
    QMessageBox box(QMessageBox::Warning, QString(), tr("Invalid certificate detected"), QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host()));
    // Enter and Escape both end in No, so a certificate is accepted only by a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) {
        answer.acceptCertificate();
    } else {
        answer.rejectCertificate();
    }
}

} // namespace TDC
