// The analysis library's one error: a request it cannot answer (a filter's corner above the Nyquist
// frequency, a class the sample rate is too low for, a signal too short), with the reason as its text.
#pragma once

#include "Exceptions.h"

class EAnalysisError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAnalysisError"; }
};
