#pragma once

#include "discoveryharness.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TDC {

namespace Test {

// One line of a scenario: "kind: first second key=value flag ...".
struct ScenarioLine
{
    QStringList words; // positional words (path, type, instruction, direction) and bare flags
    QMap<QString, QString> values; // key=value pairs
    QString source; // the line as written, for messages

    QString word(int index) const { return words.value(index); }
    // A key=value pair or a bare flag after the path.
    bool has(const QString &key) const { return values.contains(key) || words.indexOf(key, 1) > 0; }
    QString value(const QString &key, const QString &fallback = {}) const { return values.value(key, fallback); }
};

// A parsed row: the inputs of one discovery run and what it must produce.
struct Scenario
{
    QString name;
    QList<ScenarioLine> journal, local, server, faults, caseClashes, uploads, expect, effects;
    QMap<QString, QString> options;
    bool strict = false;

    // Splits a scenario file into (name, text) rows; a row begins with "scenario:".
    static QList<std::pair<QString, QString>> splitRows(const QString &fileText);
    static Scenario parse(const QString &text, QString *error);
    // The journal line of path, or null.
    const ScenarioLine *journalRow(const QString &path) const;
    // Rows that need a particular case-preserving setting ("fs=casepreserving").
    bool runsOnThisFileSystem() const;
    // Whether the row's meaning depends on its exact names ("options: keepnames").
    bool keepsNames() const;
    // The same row with every name spelled with non-ASCII characters, in the inputs
    // and the expectations alike (see nonAsciiName).
    Scenario withNonAsciiNames() const;
};

// name with one of several non-ASCII spellings inserted before its first extension (or
// at its end), chosen by its case-folded first letter: the same name always gets the
// same spelling, and names that differ only in case still do. Leading dots, extensions
// and the letters the name begins with stay where they were.
QString nonAsciiName(const QString &name);
// nonAsciiName of every component of a "/"-separated path.
QString nonAsciiPath(const QString &path);

// Builds the row's journal, local tree and server tree in a discovery harness, runs
// discovery to its end and compares the outcome.
class ScenarioRun
{
public:
    explicit ScenarioRun(const Scenario &scenario);
    ~ScenarioRun();

    bool prepare(QString *error);
    void discover();
    QStringList check() const; // one line per mismatch
    QString report(const QStringList &mismatches) const;

private:
    bool buildLocal(QString *error);
    bool buildJournal(QString *error);
    bool buildServer(QString *error);
    void setServerMetadata(const ScenarioLine &line);
    quint64 resolveInode(const QString &value, QString *error);
    void configure();

    QStringList checkItems() const;
    QStringList checkEffects() const;
    QStringList checkEffect(const ScenarioLine &line) const;
    int requestCount(int depth, const QString &path) const;

    const Scenario &_scenario;
    mutable DiscoveryHarness _harness; // the checks read its journal and request log
    QTemporaryDir _scratch; // for inodes that no entry has
    QString _localRoot; // ends with "/"
    std::unique_ptr<DiscoveryPhase> _phase;
    DiscoveryHarness::Outcome _outcome;
};

} // namespace Test
} // namespace TDC
