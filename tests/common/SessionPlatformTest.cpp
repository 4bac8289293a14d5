/*
 * Tests how PreferredPlatform picks a platform from an environment lookup and the program
 * arguments. It returns "xcb" when the session looks like Wayland, through XDG_SESSION_TYPE or
 * WAYLAND_DISPLAY, and DISPLAY is also set. It returns nothing when DISPLAY is missing, when the
 * session is X11, or when the user named a platform in QT_QPA_PLATFORM or with a -platform option,
 * either as a separate word or with =.
 */
#include "SessionPlatform.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(PreferredPlatform, X11UnderWaylandUnlessTheUserChose) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* label;
        Env env;
        std::optional<std::string> platform;
        // Defaults to no arguments, so only the option cases list any.
        std::vector<std::string> arguments = {};
    } cases[] = {
        {"wayland session", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "xcb"},
        {"wayland display only", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
        {"user chose",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         {}},
        {"no XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {}},
        {"x11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {}},
        {"user chose by option",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         {},
         {"clip.mp4", "-platform", "wayland"}},
        {"user chose by option with =",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {},
         {"-platform=wayland"}},
        {"other options",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "xcb",
         {"--exact-cursor", "-platformx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A missing name yields nullptr, as getenv would, instead of an empty string.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(PreferredPlatform(lookup, c.arguments), c.platform);
    }
}

} // namespace
