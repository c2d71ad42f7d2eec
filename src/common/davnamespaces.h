#pragma once

namespace TDC {

// The two WebDAV property namespaces of the server, written with the td: and
// cr: prefixes in requests and listings.
inline constexpr char davNamespaceTd[] = "http://tandrel.org/ns";
inline constexpr char davNamespaceCr[] = "http://cirrane.org/ns";
// The Open Collaboration Services namespace of the sharing properties ("share-permissions").
inline constexpr char davNamespaceOcs[] = "http://open-collaboration-services.org/ns";

} // namespace TDC
