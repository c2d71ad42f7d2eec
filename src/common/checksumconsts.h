#pragma once

// The checksum type names the engine computes, in the spelling of the headers the
// client writes itself (uploads, journal).
namespace TDC::ChecksumTypes {
inline constexpr char md5[] = "MD5";
inline constexpr char sha1[] = "SHA1";
inline constexpr char sha256[] = "SHA256";
inline constexpr char sha3_256[] = "SHA3-256";
inline constexpr char adler32[] = "Adler32";
} // namespace TDC::ChecksumTypes
