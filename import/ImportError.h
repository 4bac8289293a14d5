// The error of an import: the file could not be read as the data it was taken for. Its message names
// the file, and for text the line and the column.
#pragma once

#include "Exceptions.h"

class EImportError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EImportError"; }
};
