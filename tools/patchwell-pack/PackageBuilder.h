// Builds a tree package from a release folder: every file deflated (zlib, level 6), folders as folder
// entries, links as stored entries holding their text, then the ".patchwell/" folder and the manifest.
//
// Speed: a file is cut into 1 MiB pieces, and the pieces of all files are deflated on worker threads
// (one per core) while this thread reads ahead, hashes and writes the results in order. Each piece is
// deflated on its own with the previous piece's last 32 KiB as its dictionary (so the ratio stays that
// of one stream) and ends with a sync flush, the last one with the final block: the pieces of a file
// joined are one valid deflate stream. CRC-32s of the pieces are combined.
#pragma once

#include "ReleaseRecord.h"

#include <filesystem>
#include <string>
#include <vector>

struct PackageBuildResult {
    // Every file and link the package installs (the manifest included), with its entry's place.
    std::vector<TReleaseFile> Files;
};

// Writes the package to `package` (created or replaced). std::runtime_error on failure.
PackageBuildResult BuildPackage(const std::filesystem::path& releaseFolder, const std::string& manifestJson,
                                const std::filesystem::path& package, unsigned threads);
