// A column of double values read straight from the memory table's record bytes, for bulk readers (a
// chart's fill walks every row of millions).
#pragma once

#include "RecordLayout.h"

#include <cstddef>
#include <cstdint>

class TDoubleColumn {
public:
    TDoubleColumn(const uint8_t* firstSlot, size_t stride, size_t rows)
        : firstSlot_(firstSlot), stride_(stride), rows_(rows) {}

    // The value at a visible row (0 .. Size()-1); null reads as 0, as the table's FloatAt does.
    double operator[](size_t row) const { return record::DoubleOrZero(firstSlot_ + row * stride_); }
    size_t Size() const { return rows_; }

private:
    const uint8_t* firstSlot_;
    size_t stride_;
    size_t rows_;
};
