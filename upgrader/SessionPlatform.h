// Which Qt platform plugin Patchwell asks for on the user's desktop session.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The window's rounded mask, its centring and dragging by the banner need X11 (Wayland lets no client
// place itself): under a Wayland session with XWayland available, "xcb"; nothing when the user chose
// a platform (QT_QPA_PLATFORM) or the session is not Wayland. getenv looks up one variable (null when
// unset).
std::optional<std::string> PreferredPlatform(const std::function<const char*(const char*)>& getenv);
