#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace TDC {

// Asks the server whether an edit-locally token is valid for a file, after checking the
// token's form, the path and the account here. Reports finished or error exactly once.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
                               QObject *parent = nullptr);

    // "/" and the relative path, percent-encoded as a whole: the value of the "path" query item.
    static QString encodedPathQueryValue(const QString &relPath);

public slots:
    void start();

signals:
    void finished();
    void error(const QString &message, const QString &informativeText);

private slots:
    void responseReceived(int statusCode);

private:
    bool isTokenValid() const;
    bool isRelPathValid() const;

    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace TDC
