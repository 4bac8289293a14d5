// Which Qt platform plugin the programs ask for on the user's desktop session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Both programs place their windows themselves (Seismara's overlay by absolute screen coordinates and
// kept on top; Patchwell's rounded mask, centring and dragging by the banner), which Wayland lets no
// client do: under a Wayland session with XWayland available, "xcb". Nothing when the user chose a
// platform (QT_QPA_PLATFORM, or a -platform option among the program's arguments) or the session is
// not Wayland. getenv looks up one variable (null when unset).
std::optional<std::string> PreferredPlatform(const std::function<const char*(const char*)>& getenv,
                                             const std::vector<std::string>& arguments = {});
