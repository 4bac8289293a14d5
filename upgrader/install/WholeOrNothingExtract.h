// One extraction run of an update package as a whole-or-nothing update of the application folder.
#pragma once

#include "UpdateTransaction.h"

#include <cstdint>
#include <filesystem>

class TUnZip;
struct TPackageManifest;

// Runs unzip.ExtractFiles() (its settings as the caller made them) inside an UpdateTransaction on
// appFolder: every target is kept before it is replaced or created. When every selected file entry
// was written, the update is committed and the count is returned. When the run raises, the folder is
// put back and the exception goes on unchanged; when the run wrote some entries but not all
// (locked/read-only target, CRC or password failure, full disk, unsafe name), or none, the folder is
// put back and 0 is returned. The component's own event handlers keep working (they are chained and
// restored afterwards). EUpdateTransactionError when the backup can't be made (then nothing changed);
// EPackageContentsError, before anything is written, when an entry would write the safety net's own
// files (CheckPackageEntries). A target the transaction can't journal (in a backup, through a link
// out of the folder; the manifest's place gets the component's inside check too) is skipped, with
// its reason to OnSkipReason: nothing is written that a rollback could not undo.
//
// With a package manifest, in the same whole-or-nothing run: its removals go first (each kept, so a
// rollback puts it back); a tree package keeps its stored folders (the folders it creates are noted,
// so a rollback removes them again) and replaces read-only targets; symbolic-link entries become links
// when their text is relative and stays inside the folder (any other is skipped: the run falls short
// and the folder is put back); the manifest lands in the application folder as the installed version,
// whatever the layout.
int32_t ExtractWholeOrNothing(TUnZip& unzip, const std::filesystem::path& appFolder,
                              const TPackageManifest* manifest = nullptr);

// Restores what a killed run left half done (and removes the extraction's stray temporary files),
// and retries the restores that could not finish before (UpdateTransaction::Recover). Call at
// start-up, before anything else touches the folder.
UpdateTransaction::RecoveryResult RecoverInterruptedUpdate(const std::filesystem::path& appFolder);
