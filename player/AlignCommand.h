// seismara --align VIDEO DATA.vdf [--search SECONDS]: the mapping found from the video's sound,
// printed as one line, without any window.
#pragma once

struct SeismaraCommandLine;

// Prints "offset=<seconds> rate_ppm=<ppm> confidence=<0..1> events=<n>" and returns 0, or prints
// "no confident match" and returns 3; a file that cannot be read is reported on stderr with status 1.
int RunAlignCommand(const SeismaraCommandLine& commandLine);
