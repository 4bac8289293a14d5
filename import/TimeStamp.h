// Timestamps in a logger's time column: ISO 8601 date and time ("2024-05-01T12:00:00.125Z", a space
// in place of the T, an optional zone offset) or a time of day ("12:00:00.125"). Both become whole
// nanoseconds, so that seconds from the first row keep their digits however far from 1970 the
// clock is.
#pragma once

#include "ImportOptions.h"

#include <cstdint>
#include <string_view>

namespace dataimport {

// Parses the whole text as a timestamp of the given kind (TimeOfDay or IsoDateTime): nanoseconds since
// midnight, or since 1970-01-01 00:00 UTC. False when the text is not one.
bool ParseTimeStamp(std::string_view text, TimeKind kind, int64_t& nanoseconds);

// The kind of timestamp the text is, if any: TimeOfDay or IsoDateTime; Seconds when it is neither.
TimeKind TimeStampKind(std::string_view text);

} // namespace dataimport
