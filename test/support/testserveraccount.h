#pragma once

#include "account.h"
#include "testserver.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace TDC::Test {

// An account of the test server's user "alice" whose requests carry her credentials,
// except those marked to go without any.
AccountPtr accountOnTestServer(const TestServer::Server &server);

// Requests of method (empty or "*" for every method) on paths matching glob are answered
// with status, body and headers instead of being handled; with truncateAt the body is
// cut after that many bytes.
void answer(TestServer::Server &server, const QByteArray &method, const QString &glob, int status,
            const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {}, qint64 truncateAt = -1);

// A rule for requests of method (empty or "*" for every method) on paths matching glob
// that changes nothing yet: the test sets what it does and adds it.
TestServer::FaultRule faultOn(const QByteArray &method, const QString &glob);

// A rule answering the next times GET requests on paths matching glob with status and body,
// after delayMs (times -1: every one).
TestServer::FaultRule getRule(const QString &glob, int status, int delayMs, int times, const QByteArray &body = {});

// A one-shot rule for the next request of method on a path matching glob that holds it on
// the server until release is set (30 s at most): the test decides when the answer comes. The
// rule shares release, so that a hold that ends after the test is left still reads it.
TestServer::FaultRule heldRule(const QByteArray &method, const QString &glob,
                               const std::shared_ptr<const std::atomic<bool>> &release);

// The requests of method the server has seen, in order.
QList<TestServer::RecordedRequest> requestsOf(TestServer::Server &server, const QByteArray &method);

// Locks alice's file at segments (below her files) with a token lock of hers for an hour.
void lockWithToken(TestServer::Server &server, const QStringList &segments, const QString &token);

} // namespace TDC::Test
