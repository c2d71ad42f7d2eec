/*
 * Reaches the keyring in two ways: reading, writing and removing go through a QtKeychain job each,
 * which run() starts and waits for, while attributes() asks the Secret Service over the session
 * bus. The functions that touch entries do not check which keyring they reach, so a test has to
 * call notPrivateReason() first and stop when it returns a text. Apart from the process
 * environment and the bus connection, nothing is kept between calls.
 */
#include "testkeyring.h"

#include "creds/keychainaccess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace TDC::Test::TestKeyring {

namespace {
    using Attributes = QMap<QString, QString>;

    const QString secretsService = QStringLiteral("org.freedesktop.secrets");

    // Turns the asynchronous job into a blocking call with a nested event loop, so other events of
    // this thread are handled meanwhile. The callers keep the job on the stack, so it must not
    // delete itself when it ends. With the insecure fallback off, a missing keyring shows up as an
    // error instead of the entry going to a plain text store.
    Platform::KeychainReply run(QKeychain::Job *job, const QString &key)
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        Platform::KeychainReply reply;
        // The cast carries the bare number over, so both enums have to give the same values to the
        // same errors.
        reply.error = static_cast<Platform::KeychainReply::Error>(job->error());
        reply.errorString = job->errorString();
        // Write and delete jobs have no data to hand back; reply.data keeps its default for them.
        if (auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(job)) {
            reply.data = readJob->binaryData();
        }
        return reply;
    }

    QDBusMessage callSecrets(const QString &path, const QString &interface, const QString &method,
                             const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(secretsService, path, interface, method);
        call.setArguments(arguments);
        // Blocks until the answer; a failure comes back as a message of error type, which the
        // callers check for.
        return QDBusConnection::sessionBus().call(call);
    }

    QList<QDBusObjectPath> searchItems(const Attributes &wanted)
    {
        // The map type has to be known to Qt D-Bus before it can be sent as an argument.
        qDBusRegisterMetaType<Attributes>();
        const QDBusMessage reply = callSecrets(QStringLiteral("/org/freedesktop/secrets"),
                                               QStringLiteral("org.freedesktop.Secret.Service"),
                                               QStringLiteral("SearchItems"), {QVariant::fromValue(wanted)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            qWarning() << "SearchItems failed:" << reply.errorMessage();
            return {};
        }
        // The service answers with two lists, the unlocked and the locked items; a locked item
        // counts as found too.
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0))
            + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    }
} // namespace

QString notPrivateReason()
{
    const QString keyring = qEnvironmentVariable("TDC_TEST_KEYRING");
    // The empty case must be caught first: an empty path stands for the current folder, which
    // exists, and every XDG_DATA_HOME starts with an empty string, so the next check would pass as
    // well.
    if (keyring.isEmpty() || !QDir(keyring).exists()) {
        return QStringLiteral("not started through with-keyring.sh (tdc_use_test_keyring)");
    }
    if (!qEnvironmentVariable("XDG_DATA_HOME").startsWith(keyring)) {
        return QStringLiteral("the keyring data folder is not the throw-away one");
    }
    if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsService)) {
        return QStringLiteral("no Secret Service on the private session bus");
    }
    return {};
}

Platform::KeychainReply read(const QString &key)
{
    QKeychain::ReadPasswordJob job(KeychainAccess::service());
    return run(&job, key);
}

Platform::KeychainReply write(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(KeychainAccess::service());
    // Set as binary, so bytes that are not valid text survive the round trip.
    job.setBinaryData(data);
    return run(&job, key);
}

Platform::KeychainReply remove(const QString &key)
{
    QKeychain::DeletePasswordJob job(KeychainAccess::service());
    return run(&job, key);
}

Attributes attributes(const QString &key)
{
    const auto items = searchItems({{QStringLiteral("server"), KeychainAccess::service()}, {QStringLiteral("user"), key}});
    // Several items matching one key also give an empty map, so a duplicate entry does not pass as
    // a good one.
    if (items.size() != 1) {
        return {};
    }
    const QDBusReply<QDBusVariant> reply =
        callSecrets(items.first().path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
    if (!reply.isValid()) {
        qWarning() << "Reading the attributes of" << key << "failed:" << reply.error().message();
        return {};
    }
    // Get wraps the property in a variant, which is opened first; the map inside is then unpacked
    // from its D-Bus form. A failed call also returns an empty map, but leaves a warning in the
    // log.
    return qdbus_cast<Attributes>(reply.value().variant());
}

} // namespace TDC::Test::TestKeyring
