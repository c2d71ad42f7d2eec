#pragma once

#include "account.h"

namespace TDC {

// Decides about certificate errors without asking anyone: with --trust every
// certificate is accepted, otherwise only those the account approved before.
class SimpleSslErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
                      AccountPtr account) override;
};

} // namespace TDC
