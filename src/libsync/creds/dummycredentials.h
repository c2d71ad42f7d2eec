#pragma once

#include "abstractcredentials.h"

namespace TDC {

// Credentials that carry no secret: always ready, always valid, never asked for.
class TANDREL_SYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    using AbstractCredentials::AbstractCredentials;

    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

private:
    QString _user;
    QString _password;
};

} // namespace TDC
