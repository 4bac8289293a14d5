// The alignment library's failures: a file without sound, a sound that cannot be decoded, a data
// file without the columns the alignment reads.
#pragma once

#include "Exceptions.h"

namespace alignment {

class EAlignmentError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAlignmentError"; }
};

} // namespace alignment
