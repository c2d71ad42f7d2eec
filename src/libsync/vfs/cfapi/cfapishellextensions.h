#pragma once

// The COM registration, for the current user, of the shell-extension library that shows
// thumbnails and custom states of a Cloud Files sync root's files.
namespace TDC::cfapi {

// Writes the application id and both handler classes; false when the library is not beside
// the program (nothing is written then) or at the first write that fails.
bool registerShellExtension();

// Removes the application id and both class keys; a missing key is skipped.
void unregisterShellExtensions();

} // namespace TDC::cfapi
