/*
 * Brings up the server, the keychain and alice's account once, then gives each case a new journal
 * and a server without faults or recorded requests. start() comes first, since it creates the
 * keychain that keychain() dereferences, and journal() is null until reset() has run.
 */
#include "e2eefolderfixture.h"

#include "testutils.h"

#include <QDir>

namespace TDC::Test {

bool E2eeFolderFixture::start()
{
    isolateUserFolders();
    if (!_server.start()) {
        qWarning() << "the test server did not start:" << server().errorString();
        return false;
    }
    _keychain = std::make_unique<InMemoryKeychainStore>();
    return makeE2eeAlice(_alice, server(), *_keychain);
}

void E2eeFolderFixture::reset(const QString &apiVersion)
{
    setE2eeApiVersion(_alice.account, apiVersion);
    _journal = _journals.openJournal();
    state().clearFaults();
    state().clearRequests();
}

void E2eeFolderFixture::stop()
{
    _journal.reset();
    _alice.account.clear();
    _server.stop();
    _keychain.reset();
}

QByteArray E2eeFolderFixture::makeFolder(const QString &path)
{
    QDir(files()).mkpath(path);
    return fileId(path);
}

QByteArray E2eeFolderFixture::fileId(const QString &path)
{
    // The path is relative to alice's root and separated by slashes: "a/b" is looked up as {"a",
    // "b"}.
    return QByteArray::number(state().files(QStringLiteral("alice"))->metadata(path.split(QLatin1Char('/'))).fileId);
}

void E2eeFolderFixture::forgetE2eeFolder(const QString &path)
{
    // The record is overwritten with a default-constructed one.
    state().changeE2eeFolder(QString::fromLatin1(fileId(path)), [](TestServer::E2eeFolder &folder) { folder = {}; });
}

} // namespace TDC::Test
