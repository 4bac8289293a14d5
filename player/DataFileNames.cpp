/*
 * Classifies data paths by their ending, ignoring case: ".vdf" files on one side, and the listed
 * text and sound endings for import.
 */
#include "DataFileNames.h"

#include <QString>

bool IsVdfFileName(const std::string& Path) {
    return QString::fromStdString(Path).endsWith(QLatin1String(".vdf"), Qt::CaseInsensitive);
}

bool IsImportFileName(const std::string& Path) {
    const QString path = QString::fromStdString(Path);
    for (const char* extension : {".csv", ".tsv", ".txt", ".wav", ".w64", ".flac"})
        if (path.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    return false;
}
