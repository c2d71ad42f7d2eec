#pragma once

#include <QSharedPointer>

namespace TDC {

class Account;

// Folders, jobs and the virtual-files parameters share their account.
using AccountPtr = QSharedPointer<Account>;

} // namespace TDC
