#pragma once

namespace TDC::Test {

// The limit of a wait for a window to be shown or to become active: a virtual X server and
// software GL on a busy machine can take well beyond Qt Test's five seconds.
constexpr int windowWaitMs = 60000;

} // namespace TDC::Test
