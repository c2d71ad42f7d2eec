/*
 * Gives the abstract connector's destructor its one out-of-line definition.
 */
#include "userstatusconnector.h"

namespace TDC {

UserStatusConnector::~UserStatusConnector() = default;

} // namespace TDC
