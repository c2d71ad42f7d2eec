#pragma once

// What the transfer benchmarks share: the file sets, the test server program, a timed
// engine run, a timed curl run, the byte check and the report line.

#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace TDC {
class SyncEngine;
}

namespace TDC::Bench {

constexpr int pumpIntervalMs = 3; // the scheduler starts at most one job per pass

extern const QString user;
extern const QByteArray password;

struct FileSet
{
    QString name; // the folder of the set, on the server and locally
    QStringList files; // relative to the set's folder
    QStringList folders; // the set's subfolders, relative
    qint64 fileSize = 0;
    int curlParallel = 1;
};

// Writes count files of random bytes below root + name (in folders subfolders when
// folders > 0); an empty set when a file cannot be written.
FileSet makeSet(const QString &root, const QString &name, int count, int folders, qint64 size, int curlParallel);

// Every file of the set in target holds the bytes of its copy in source.
bool sameBytes(const QString &source, const QString &target, const FileSet &set);

// Starts cirrane_test_server (beside this program) on a free loopback port; the base
// URL, or an empty one.
QUrl startServer(QProcess &server, const QString &root);

// The WebDAV URL of the set's folder on the server, with a trailing slash.
QString davFolderUrl(const QUrl &server, const FileSet &set);

// The capabilities the server announces, as the console client reads them before a run;
// empty when they cannot be read.
QVariantMap serverCapabilities(const QUrl &server);

// A fresh engine run of the set's server folder and local folder with a new journal and
// default options, timed from the queued startSync to finished; nothing when it failed.
// The account knows the given capabilities (by default none).
std::optional<double> engineRun(const QUrl &server, const QString &local, const FileSet &set,
                                const QVariantMap &capabilities = {});

// A run of the engine, timed from the queued startSync to finished; nothing when it failed.
std::optional<double> timedRun(SyncEngine &engine);

// curl with the user's credentials, --parallel --parallel-max N and a config file of
// per-URL lines; the seconds it took, or nothing when it failed.
std::optional<double> curlRun(const QString &configFile, const QByteArray &config, int parallel,
                              const QStringList &extraArguments = {});

// What a set's figure compares with curl's whole time: the engine's whole time, or for
// sets of many small files the engine's time above the scheduling floor (the pump starts
// one job per pass, a cost curl does not have).
struct Target
{
    double ratio = 1.0;
    bool aboveFloor = false;
};

// Prints the times, the scheduling floor of the set and the figure, against its target where
// it has one.
void report(const QString &what, const FileSet &set, double engineSeconds, double curlSeconds,
            std::optional<Target> target);

// A bare QNetworkAccessManager sending as the user to the set's server folder: the floor of
// any client that transfers through it.
class BareClient
{
public:
    BareClient(const QUrl &server, const FileSet &set);

    QNetworkAccessManager &manager() { return _manager; }
    QNetworkRequest request(const QString &relative) const;

    // Sends one request per name, at most parallel at a time, and waits for every reply;
    // false when one failed or send gave none.
    bool sendAll(const QStringList &names, int parallel, const std::function<QNetworkReply *(const QString &name)> &send);

private:
    QNetworkAccessManager _manager;
    QString _folderUrl;
    QByteArray _authorization;
};

// Prints the bare client's time beside curl's.
void reportBare(double bareSeconds, double curlSeconds);

// Parses "[small smallKiB folders large largeMiB]" from the command line.
struct Shape
{
    int small = 2000;
    int smallKiB = 16;
    int folders = 20;
    int large = 10;
    int largeMiB = 64;
};
Shape shapeFromArguments(const QStringList &arguments);

// The small and the large set below root (curl parallelism 6 and 3, the engine's); an
// empty list when a file cannot be written.
QList<FileSet> makeSets(const QString &root, const Shape &shape);

// The folders of one benchmark run, below a fresh temporary folder; each ends with "/".
struct WorkFolders
{
    QString work;
    QString serverRoot; // the test server's data
    QString userRoot; // the user's files on the server
    QString localRoot;
};
using SetRunner = std::function<bool(const QUrl &server, const WorkFolders &folders, const FileSet &set)>;

// The whole of a transfer benchmark: the shape from the command line, the sets made
// below the folder filesIn names, the test server, and runSet for every set; the exit code.
int runTransferBenchmark(int &argc, char **argv, const QString &what, QString WorkFolders::*filesIn,
                         const SetRunner &runSet);

} // namespace TDC::Bench
