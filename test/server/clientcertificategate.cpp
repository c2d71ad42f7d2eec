/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a backend port. start builds the
 * OpenSSL context, opens the port and starts the accept thread; acceptLoop gives each client a
 * thread in relay, which makes the handshake and then copies data both ways. _mutex guards
 * _openFds and the stop flag while threads run: stop shuts down every listed socket to wake the
 * blocked threads, joins them and only then frees what they use.
 */
#include "clientcertificategate.h"

#include <QString>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TDC::TestServer {

struct ClientCertificateGate::Context
{
    SSL_CTX *ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

namespace {
QString openSslError(const char *what)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLatin1(text);
}

template <typename T, typename Read, typename Free>
std::unique_ptr<T, Free> fromPem(const QByteArray &pem, Read read, Free free)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    return std::unique_ptr<T, Free>(read(bio.get(), nullptr, nullptr, nullptr), free);
}

int listenOnLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// After a refused handshake, a TLS 1.3 client has taken the handshake for done and may have sent
// its request already: a close with that request unread answers with a reset, which can reach the
// client before the alert and leave it only "connection closed". The write side is closed after
// the alert and what the client still sends is read away until it closes (or for two seconds).
void closeAfterAlert(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    pollfd readable = { fd, POLLIN, 0 };
    while (::poll(&readable, 1, 2000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

int connectToLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

ClientCertificateGate::ClientCertificateGate() = default;

ClientCertificateGate::~ClientCertificateGate()
{
    stop();
}

// The context stays in a local pointer until nothing can fail any more, so a failed start leaves
// nothing behind. The gate must not be running already: assigning to a thread that is still
// joinable ends the process.
bool ClientCertificateGate::start(quint16 port, quint16 backendPort, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &acceptedIssuers, QSsl::SslProtocol highest, QString *error)
{
    auto context = std::make_unique<Context>();
    context->ctx = SSL_CTX_new(TLS_server_method());
    const auto x509 = fromPem<X509>(certificate.toPem(), PEM_read_bio_X509, X509_free);
    const auto privateKey = fromPem<EVP_PKEY>(key.toPem(), PEM_read_bio_PrivateKey, EVP_PKEY_free);
    // The certificate goes in first, so that SSL_CTX_use_PrivateKey can refuse a key that does not
    // belong to it.
    if (!context->ctx || !x509 || !privateKey || SSL_CTX_use_certificate(context->ctx, x509.get()) != 1
        || SSL_CTX_use_PrivateKey(context->ctx, privateKey.get()) != 1) {
        *error = openSslError("cannot set up the TLS context");
        return false;
    }
    SSL_CTX_set_max_proto_version(context->ctx, highest == QSsl::TlsV1_2 ? TLS1_2_VERSION : TLS1_3_VERSION);
    X509_STORE *store = SSL_CTX_get_cert_store(context->ctx);
    for (const QSslCertificate &issuer : acceptedIssuers) {
        const auto issuerX509 = fromPem<X509>(issuer.toPem(), PEM_read_bio_X509, X509_free);
        // Each issuer is added twice: to the store that client certificates are verified against,
        // and to the list of names sent to clients, by which they can pick a certificate.
        if (!issuerX509 || X509_STORE_add_cert(store, issuerX509.get()) != 1
            || SSL_CTX_add_client_CA(context->ctx, issuerX509.get()) != 1) {
            *error = openSslError("cannot accept the issuer");
            return false;
        }
    }
    // Without the second flag a client that sends no certificate would still be let in.
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    _listenFd = listenOnLoopback(port);
    if (_listenFd < 0) {
        *error = QStringLiteral("cannot listen on port %1").arg(port);
        return false;
    }
    // With port 0 the system picks a port; getsockname tells which one.
    sockaddr_in bound = {};
    socklen_t length = sizeof bound;
    ::getsockname(_listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
    _port = ntohs(bound.sin_port);
    _backendPort = backendPort;
    _context = std::move(context);
    _stopping = false;
    _acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void ClientCertificateGate::stop()
{
    // A negative _listenFd means not started or already stopped, so the destructor may call this
    // again.
    if (_listenFd < 0) {
        return;
    }
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
        ::shutdown(_listenFd, SHUT_RDWR);
        for (const int fd : _openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // The accept thread is joined first, so _connections no longer grows. The lock must be
    // released by now: relay takes it to finish, and holding it here would block forever. The port
    // and the context go last because the threads use them.
    _acceptThread.join();
    for (std::thread &connection : _connections) {
        connection.join();
    }
    _connections.clear();
    ::close(_listenFd);
    _listenFd = -1;
    _context.reset();
}

void ClientCertificateGate::acceptLoop()
{
    while (true) {
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken before _stopping is read: either stop finds this socket in _openFds, or the loop
        // sees _stopping and closes it.
        const std::lock_guard lock(_mutex);
        if (fd < 0 || _stopping) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        _openFds.push_back(fd);
        _connections.emplace_back([this, fd] { relay(fd); });
    }
}

void ClientCertificateGate::relay(int clientFd)
{
    SSL *ssl = SSL_new(_context->ctx);
    SSL_set_fd(ssl, clientFd);
    int backendFd = -1;
    // A refused handshake has sent its alert by the time SSL_accept returns.
    if (SSL_accept(ssl) == 1) {
        backendFd = connectToLoopback(_backendPort);
    } else {
        closeAfterAlert(clientFd);
    }
    if (backendFd >= 0) {
        {
            const std::lock_guard lock(_mutex);
            _openFds.push_back(backendFd);
            // stop may have gone through _openFds during the handshake; the new socket is then
            // shut down here so that the loop ends.
            if (_stopping) {
                ::shutdown(backendFd, SHUT_RDWR);
            }
        }
        char buffer[16 * 1024];
        bool open = true;
        while (open) {
            pollfd fds[2] = { { clientFd, POLLIN, 0 }, { backendFd, POLLIN, 0 } };
            // SSL_pending counts bytes already decrypted inside OpenSSL. poll cannot see them, so
            // waiting for the socket then could hang although data is there.
            if (SSL_pending(ssl) == 0 && ::poll(fds, 2, -1) < 0) {
                break;
            }
            if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
                const int read = SSL_read(ssl, buffer, sizeof buffer);
                // A read of 0 or less means closed or failed, and a short write counts as failure
                // too; each ends the relay.
                open = read > 0 && ::send(backendFd, buffer, size_t(read), MSG_NOSIGNAL) == read;
            }
            if (open && fds[1].revents != 0) {
                const ssize_t read = ::recv(backendFd, buffer, sizeof buffer, 0);
                open = read > 0 && SSL_write(ssl, buffer, int(read)) == read;
            }
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // The sockets leave _openFds and are closed under one lock; otherwise stop could shut down a
    // number that the system has since given to another socket.
    const std::lock_guard lock(_mutex);
    for (const int fd : { clientFd, backendFd }) {
        if (fd >= 0) {
            _openFds.remove(fd);
            ::close(fd);
        }
    }
}

} // namespace TDC::TestServer
