#pragma once

#include "tandrelsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace TDC::KeychainChunk {

// One keychain entry, named from a key and the application name, in the keychain
// service of the product. exec() runs the job in a local event loop.
class TANDREL_SYNC_EXPORT Job : public QObject
{
    Q_OBJECT
protected:
    Job(const QString &key, QObject *parent);

    QString _serviceName;
    QString _entryKey;
};

class TANDREL_SYNC_EXPORT ReadJob : public Job
{
    Q_OBJECT
public:
    explicit ReadJob(const QString &key, QObject *parent = nullptr);

    // True when the entry was read; on failure the data is cleared.
    bool exec();
    QString textData() const;

private:
    QByteArray _data;
};

class TANDREL_SYNC_EXPORT WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

    bool exec();

private:
    QByteArray _data;
};

class TANDREL_SYNC_EXPORT DeleteJob : public Job
{
    Q_OBJECT
public:
    explicit DeleteJob(const QString &key, QObject *parent = nullptr);

    // False on any failure, including a missing entry.
    bool exec();
};

} // namespace TDC::KeychainChunk
