// The binary table stream (".vdf" files): signature "TPF0", a version item, field definitions, index
// definitions, an optional data type header and the records, all as tagged items. Reads versions 100
// to 251, writes 251.
#pragma once

#include "StreamFormat.h"

#include <memory>

namespace detail {
class TItemReader;
class TItemWriter;
struct TRecordLoadPlan;
class TFloatRecordParser;
class TRunHelper;
} // namespace detail

class TCustomBinaryStreamFormat : public TCustomStreamFormat {
public:
    TCustomBinaryStreamFormat();
    ~TCustomBinaryStreamFormat() override;

    std::string Version() const override { return "3.00"; }

    void BeginLoad(TCustomMemTable& table) override;
    void EndLoad(TCustomMemTable& table) override;
    void BeginSave(TCustomMemTable& table) override;
    void EndSave(TCustomMemTable& table) override;

protected:
    void ReadDefinitions(TCustomMemTable& table) override;
    void ReadRecords(TCustomMemTable& table) override;
    void WriteDefinitions(TCustomMemTable& table) override;
    void WriteRecords(TCustomMemTable& table) override;
    void MapLoadField(TCustomMemTable& table, size_t index, int& entry) override;

private:
    void readFloatRecords(TCustomMemTable& table, const detail::TRecordLoadPlan& plan,
                          detail::TRunHelper& helper);
    bool readFullRecordRun(TCustomMemTable& table, const detail::TFloatRecordParser& parser,
                           detail::TRunHelper& helper);
    void readRecordVersion(TCustomMemTable& table, const detail::TRecordLoadPlan& plan, bool first);
    void writeRecordVersion(TCustomMemTable& table, const uint8_t* rec, bool current);

    std::unique_ptr<detail::TItemReader> reader_;
    std::unique_ptr<detail::TItemWriter> writer_;
    std::string text_;         // scratch for string items
    bool lastRunWhole_ = true; // the last run of records read straight from the buffer was whole
};

class TBinaryStreamFormat : public TCustomBinaryStreamFormat {};
