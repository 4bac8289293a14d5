/*
 * Chooses an importer from the file's first sixteen bytes and runs it. Recordings and camera
 * videos are passed to their own importers by path; anything else is mapped into memory and read
 * as delimited text. The content decides, not the file's extension.
 */
#include "DataImport.h"

#include "AccelTable.h"
#include "CameraTrack.h"
#include "DelimitedTextImport.h"
#include "Exceptions.h"
#include "MappedFile.h"
#include "RecordingImport.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace dataimport {

SourceKind SourceKindOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    char head[16] = {};
    in.read(head, sizeof head);
    // gcount gives what was actually read, so a file shorter than sixteen bytes is matched only
    // against the bytes it has.
    const std::string_view h(head, static_cast<size_t>(in.gcount()));
    // RIFF or RF64 at offset 0 with WAVE at offset 8 is a WAVE file; the size check keeps the
    // offset-8 compare inside what was read.
    if (h.size() >= 12 && (h.substr(0, 4) == "RIFF" || h.substr(0, 4) == "RF64") && h.substr(8, 4) == "WAVE")
        return SourceKind::Recording;
    if (h.substr(0, 4) == "riff" || h.substr(0, 4) == "fLaC") // W64's GUID starts with "riff"
        return SourceKind::Recording;
    // MP4 and MOV files carry "ftyp" right after a four-byte box size.
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp")
        return SourceKind::Camera;
    return SourceKind::Text;
}

Detection ImportFile(const std::string& path, const ImportOptions& options, TCustomMemTable& table) {
    switch (SourceKindOf(path)) {
    case SourceKind::Recording:
        return ImportRecording(path, options, table);
    case SourceKind::Camera:
        return ImportCameraTrack(path, options, table);
    case SourceKind::Text:
        break;
    }
    // The file stays mapped until ImportDelimitedText returns, since it reads the bytes where they
    // lie.
    const MappedFile file(path);
    return ImportDelimitedText(file.Bytes(), FileNameOf(path), options, table);
}

} // namespace dataimport
