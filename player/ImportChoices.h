// The import dialog's choices, remembered per header shape: a logger writes the same columns every
// time, so the next export of that shape opens with what the user chose before. Kept in the settings
// under "Import/<shape>". Recordings are remembered by their channels and rate the same way.
#pragma once

#include "ImportOptions.h"

#include <QString>
#include <string>

// The shape of a text export's head: its separator and its header's column names (or, without a
// header, its column count), as a settings key; empty when the head cannot be read as a layout.
QString HeaderShapeKey(const std::string& head, const std::string& fileName);

// A recording's shape: its channel count and its own sample rate.
QString RecordingShapeKey(const dataimport::Detection& found);

dataimport::ImportOptions LoadImportChoices(const QString& shape);
void SaveImportChoices(const QString& shape, const dataimport::ImportOptions& choices);
