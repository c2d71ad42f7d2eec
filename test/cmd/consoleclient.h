#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTest>

#include <functional>

namespace TDC::Test {

// One finished run of the console client program.
struct ClientRun
{
    int exitCode = -1; // -1 when it crashed or did not finish in time
    QByteArray out;
    QByteArray err;

    // Both channels, for failure messages.
    QString transcript() const;
    // The first line of a sanitizer's report in the output, which a crash under a sanitizer
    // leaves instead of a signal; empty when there is none.
    QString crashReport() const;
};

// Runs varenta_solvane_keshcmd (from TDC_BIN_DIR) with the given arguments and standard
// input closed. Each environment entry is set for the child, or removed when its value
// is null.
ClientRun runClient(const QStringList &arguments, const QMap<QString, QByteArray> &environment = {},
                    int timeoutMs = 300000);
// The same with another program, such as an installed client.
ClientRun runProgram(const QString &program, const QStringList &arguments,
                     const QMap<QString, QByteArray> &environment = {}, int timeoutMs = 300000);

// Runs the client as an unprivileged user (uid and gid 65534) when this process is root, as
// CI is, so that permissions deny as they deny a user; the paths in ownedPaths, with all
// below them, are given to that user first, and HOME is one of them. Otherwise as runClient.
ClientRun runClientUnprivileged(const QStringList &arguments, const QStringList &ownedPaths,
                                const QMap<QString, QByteArray> &environment = {});

QString clientPath();

// A synced folder's tree (as treeContents gives it) without the folder's journal files.
QMap<QString, QByteArray> syncedTree(const QString &root);

// Bytes of the given size, the same for the same size.
QByteArray randomBytes(qsizetype size);

// A row for each name the folder cases run with, plain (empty) and non-ASCII, after the
// column "name", labelled with variant (when given) and the name; more adds the row's
// further values.
void addNameRows(const char *variant = nullptr, const std::function<void(QTestData &)> &more = {});

// A loopback port on which nothing listens, kept so for the whole test.
quint16 closedPort();

} // namespace TDC::Test
