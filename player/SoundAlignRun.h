// "Find offset from sound" in the window: the alignment library's sound alignment run on a worker
// thread while a modal dialog shows its progress and offers Cancel.
#pragma once

#include "AutoAlign.h"

#include <optional>
#include <string>

class QWidget;
class TCustomMemTable;

// The alignment of the video's sound with the table's vibration; none when the user cancelled. The
// library's errors (a video without sound, a table without the chart's fields) reach the caller. The
// table is read, never changed, while the dialog (application-modal) keeps every other window still.
std::optional<alignment::AlignResult> RunSoundAlignment(QWidget* Owner, const std::string& Video,
                                                        const TCustomMemTable& Table,
                                                        alignment::AlignOptions Options = {});
