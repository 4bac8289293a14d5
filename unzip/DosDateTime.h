// DOS date and time stamps of archive entries against the file system's times. The stored value has
// the time in its low 16 bits and the date in its high 16 bits (see SanitizeDosDateTime in
// ZipEntryInfo.h for the clamping every read value goes through).
#pragma once

#include <cstdint>
#include <ctime>
#include <tuple>

namespace unzip::detail {

struct DosStamp {
    int year, month, day, hour, minute, second;
    auto tie() const { return std::tie(year, month, day, hour, minute, second); }
};

DosStamp SplitDos(uint32_t dosDateTime);
// The entry's sanitised stamp as a calendar date; a day its month lacks (30 February) raises
// EConvertError "Invalid argument to date encode", as the date comparison of the overwrite modes does.
DosStamp CheckedEntryStamp(uint32_t dosDateTime);
// A file time as a local DOS stamp (seconds rounded down to even, as DOS keeps them).
DosStamp LocalDosStamp(const struct timespec& time);
// The sanitised stamp taken as local time; -1 when it has no such time.
time_t DosToLocalTime(uint32_t dosDateTime);

} // namespace unzip::detail
