#pragma once

#include <QSharedPointer>

// The account handle alone, for code that passes accounts on without using them
// (the lower library's virtual-files parameters among them).
namespace TDC {
class Account;
using AccountPtr = QSharedPointer<Account>;
} // namespace TDC
