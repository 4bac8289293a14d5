/*
 * Runs the video-to-data alignment for the command line and reports it on stdout, mapping the
 * outcome to exit status 0, 1 or 3.
 */
#include "AlignCommand.h"

#include "AlignFiles.h"
#include "SeismaraCommandLine.h"

#include <cstdio>
#include <exception>

int RunAlignCommand(const SeismaraCommandLine& commandLine) {
    alignment::AlignOptions options;
    options.SearchSeconds = commandLine.AlignSearchSeconds;
    alignment::AlignResult result;
    try {
        result = alignment::AlignVideoWithDataFile(commandLine.VideoFile, commandLine.DataFile, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seismara: %s\n", error.what());
        return 1;
    }
    // An alignment without confidence prints no mapping at all.
    if (!result.Confident) {
        std::puts("no confident match");
        return 3;
    }
    std::printf("offset=%.4f rate_ppm=%.1f confidence=%.2f events=%zu\n", result.Mapping.OffsetSeconds,
                result.Mapping.RatePpm, result.Confidence, result.Events);
    return 0;
}
