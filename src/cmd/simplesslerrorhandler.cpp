#include "simplesslerrorhandler.h"

#include <QDebug>

namespace TDC {

bool SimpleSslErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &conf,
                                         QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf);
    if (!account || !certs) {
        qDebug() << "account and certs parameters are required!";
        return false;
    }

    bool allApproved = true;
    const QList<QSslCertificate> approved = account->approvedCerts();
    for (const QSslError &error : std::as_const(errors)) {
        if (!account->trustCertificates() && !approved.contains(error.certificate())) {
            allApproved = false;
        }
        certs->append(error.certificate());
    }
    return account->trustCertificates() || allApproved;
}

} // namespace TDC
