// The import's front door: what kind of source a file is, and reading it into the chart's table.
#pragma once

#include "ImportOptions.h"
#include "MemTable.h"

#include <string>

namespace dataimport {

// From the file's first bytes: a recording (RIFF/RF64 WAVE, W64, FLAC), a container (MP4/MOV "ftyp")
// for its camera track, or else text. EFOpenError when it cannot be opened.
SourceKind SourceKindOf(const std::string& path);

// Reads any of the three kinds into the table (fields Sec, AccXg, AccYg, AccZg, labelled with the
// source's names), replacing what it held. Progress goes to the table's OnProgress (mtpcLoad), which
// may throw to cancel; on any failure the table is closed, its partial records freed. Returns what was
// detected and used, with any warning (time that does not ascend).
Detection ImportFile(const std::string& path, const ImportOptions& options, TCustomMemTable& table);

} // namespace dataimport
