/*
 * Picks the Qt platform plugin. An explicit choice by environment or by argument always wins;
 * otherwise a Wayland session that also offers an X display gets "xcb".
 */
#include "SessionPlatform.h"

#include <cstring>

std::optional<std::string> PreferredPlatform(const std::function<const char*(const char*)>& getenv,
                                             const std::vector<std::string>& arguments) {
    if (getenv("QT_QPA_PLATFORM"))
        return std::nullopt;
    for (const std::string& argument : arguments)
        if (argument == "-platform" || argument.rfind("-platform=", 0) == 0)
            return std::nullopt;
    const char* session = getenv("XDG_SESSION_TYPE");
    // Either variable marks a Wayland session, and a set DISPLAY is taken as X being reachable.
    const bool wayland = (session && std::strcmp(session, "wayland") == 0) || getenv("WAYLAND_DISPLAY");
    if (wayland && getenv("DISPLAY"))
        return std::string("xcb");
    return std::nullopt;
}
