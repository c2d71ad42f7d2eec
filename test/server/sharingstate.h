#pragma once

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace TDC::TestServer {

// One share as the server keeps it.
struct ServerShare
{
    int id = 0;
    int shareType = 0; // 0 user, 1 group, 3 link, 4 e-mail, 6 remote, 7 team, 10 conversation
    QString owner; // the user who made the share
    QString fileOwner; // the owner of the shared item; the owner when empty
    QString path; // the item's path in the owner's tree, "/" first
    QString targetPath; // where a recipient sees it; the owner's path when empty
    bool isFolder = false;
    QString shareWith; // recipient id; empty for links
    QString shareWithDisplayName;
    int permissions = 31;
    QString password; // kept for the tests; never answered
    QString token;
    QString name;
    QString label;
    QString note;
    bool hideDownload = false;
    QDate expiration;
};

// The shares, groups and lookup entries of the server; not locked itself (ServerState locks).
struct SharingState
{
    QList<ServerShare> shares;
    QHash<QString, QStringList> groups; // group id -> member user ids
    QJsonArray lookupEntries; // sharee search elements answered under "lookup" with lookup=true
    int nextId = 1;

    ServerShare *share(int id);
    int add(ServerShare share); // gives the share its id (and a token to a link); returns the id
};

} // namespace TDC::TestServer
