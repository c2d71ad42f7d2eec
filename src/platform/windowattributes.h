#pragma once

#include "vorelexport.h"

#include <QList>

#include <cstdint>

namespace TDC::Platform::WindowAttributes {

// Attributes of a top-level window that the desktop's window manager draws: the dark title
// bar (the number newer systems use, and the one older ones used) and the corner shape.
enum Attribute : std::uint32_t {
    ImmersiveDarkModeBefore20H1 = 19,
    ImmersiveDarkMode = 20,
    WindowCornerPreference = 33,
};

// The corner preference value that keeps square corners.
constexpr std::uint32_t DoNotRound = 1;

struct Request
{
    std::uint64_t windowId = 0;
    std::uint32_t attribute = 0;
    std::uint32_t value = 0;
    bool operator==(const Request &other) const = default;
};

// Sets one 32-bit attribute of a window; 0 on success, otherwise an error code. This
// platform's window managers take their decorations from the desktop theme, so the request is
// only recorded; an attribute switched to refusing answers with an error.
VOREL_EXPORT long set(std::uint64_t windowId, std::uint32_t attribute, std::uint32_t value);

// What was asked since the last clear, in order, refused requests included.
VOREL_EXPORT QList<Request> requests();
VOREL_EXPORT void clearRequests();

// Makes set refuse an attribute (as systems refuse numbers they do not know), or accept it again.
VOREL_EXPORT void setRefused(std::uint32_t attribute, bool refused);

} // namespace TDC::Platform::WindowAttributes
