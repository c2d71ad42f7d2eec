#pragma once

// The identifiers of the Cloud Files shell extensions: the COM application id and the class
// ids of the thumbnail handler and the custom state handler. The sync roots name the two
// classes in their registry entry and the shell-extension registration writes them; both use
// these values, which are the same in every installation.
namespace TDC::ShellExtensionIds {

inline constexpr char appId[] = "{1037C989-9FF5-4CDC-B135-EACC2C2B22F0}";
inline constexpr char appIdDisplayName[] = "Varenta Solvane Kesh CfApi Shell Extensions";

inline constexpr char thumbnailHandlerClassId[] = "{CE82933A-56CB-46FB-B56F-9574E7ED60A9}";
inline constexpr char thumbnailHandlerName[] = "Varenta Solvane Kesh Thumbnail Handler";

inline constexpr char customStateHandlerClassId[] = "{7E2A0C8A-3E40-4DAD-BB76-92795D5F07FE}";
inline constexpr char customStateHandlerName[] = "Varenta Solvane Kesh Custom State Handler";

// The library that holds both classes, in the program's folder.
inline constexpr char libraryFileName[] = "CfApiShellExtensions.dll";

} // namespace TDC::ShellExtensionIds
