// Which files the data dialog, the command line and drops take as data: `.vdf` files, read by the
// table's own format, and the kinds the import reads (logger exports and recordings).
#pragma once

#include <string>

// The data dialog's filters after the .vdf one, in its "Caption|patterns|..." form.
inline constexpr const char* ImportDialogFilters =
    "Logger exports (*.csv *.tsv *.txt)|*.csv;*.tsv;*.txt|Recordings (*.wav *.w64 *.flac)|*.wav;*.w64;*.flac";

// ".vdf", any letter case.
bool IsVdfFileName(const std::string& Path);
// ".csv", ".tsv", ".txt", ".wav", ".w64", ".flac", any letter case.
bool IsImportFileName(const std::string& Path);
