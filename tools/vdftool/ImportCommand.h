// vdftool import: a logger export, a recording or a video's camera track into a .vdf file.
#pragma once

// argv[0] is "import"; returns the exit status, or -1 for
// arguments it does not take (main then prints the usage). Errors are thrown (Exception) for main to print.
int RunImportCommand(int argc, char** argv);
