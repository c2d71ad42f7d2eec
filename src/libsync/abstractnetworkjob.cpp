#include "abstractnetworkjob.h"

namespace TDC {

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("TANDREL_TIMEOUT");

} // namespace TDC
