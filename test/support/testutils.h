#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace TDC::Test {

// Points HOME and the XDG folders of this process at a private temporary
// folder, so that no test reads or writes the real configuration.
void isolateUserFolders();

// Writes contents to root/relativePath, creating parent folders; with a valid
// mtime the modification time is set to it. Returns false on any failure.
bool writeFile(const QString &root, const QString &relativePath, const QByteArray &contents,
               const QDateTime &mtime = {});

// Reads root/relativePath whole; an empty array for a missing file.
QByteArray readFile(const QString &root, const QString &relativePath);

// Builds a tree from a map of relative paths to contents. A path ending in "/"
// is an (empty) folder.
bool buildTree(const QString &root, const QMap<QString, QByteArray> &entries);

// Every file and folder below root, relative and "/"-separated, folders with a
// trailing "/", mapped to file contents (empty for folders).
QMap<QString, QByteArray> treeContents(const QString &root, const QStringList &ignoredNames = {});

// Differences between two trees, one line each; empty when they are equal.
QStringList compareTrees(const QString &left, const QString &right, const QStringList &ignoredNames = {});
// The same for two trees as treeContents() gives them.
QStringList compareTrees(const QMap<QString, QByteArray> &left, const QMap<QString, QByteArray> &right);

// This process's environment with each entry set, or removed when its value is null.
QProcessEnvironment environmentWith(const QMap<QString, QByteArray> &changes);

// Runs this test executable again with the given arguments, for values a process
// reads only once (environment switches). Each environment entry is set in the
// child, or removed when its value is null. Returns the child's standard output;
// exitCode gets its exit code, or -1 when it did not finish normally.
QByteArray runSelf(const QStringList &arguments, const QMap<QString, QByteArray> &environment, int *exitCode);

// Sets an environment variable of this process for its lifetime (an empty value
// removes it) and puts the previous state back at its end.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char *name, const QByteArray &value)
        : _name(name)
        , _hadValue(qEnvironmentVariableIsSet(name))
        , _previous(qgetenv(name))
    {
        set(value);
    }
    ~EnvironmentGuard() { set(_hadValue ? _previous : QByteArray()); }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    void set(const QByteArray &value)
    {
        if (value.isEmpty()) {
            qunsetenv(_name);
        } else {
            qputenv(_name, value);
        }
    }

    const char *_name;
    bool _hadValue;
    QByteArray _previous;
};

// A temporary folder that QVERIFYs its own validity in the caller.
class TemporaryTree : public QTemporaryDir
{
public:
    TemporaryTree();
    QString file(const QString &relativePath) const { return filePath(relativePath); }
};

template <typename TestClass>
int runTestClass(int argc, char *argv[])
{
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

// Runs several test classes in one executable, each made just before it runs; the
// result is non-zero when any of them failed.
template <typename... TestClasses>
int runTestClasses(int argc, char *argv[])
{
    int status = 0;
    ((status |= runTestClass<TestClasses>(argc, argv)), ...);
    return status;
}

} // namespace TDC::Test
