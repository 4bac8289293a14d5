#include "AlignFiles.h"

#include "MemTable.h"
#include "SoundTrack.h"

namespace alignment {
namespace {

std::function<double(size_t)> ColumnReader(const TCustomMemTable& table, const char* name) {
    // FieldNamed is not const: it only looks the field up.
    const TField& field = const_cast<TCustomMemTable&>(table).FieldNamed(name);
    if (const std::optional<TDoubleColumn> column = table.DoubleColumn(field))
        return [column = *column](size_t row) { return column[row]; };
    return [&table, &field](size_t row) { return table.FloatAt(field, row); };
}

} // namespace

MotionSamples MotionSamplesOf(const TCustomMemTable& table) {
    MotionSamples motion;
    motion.Seconds = ColumnReader(table, "Sec");
    motion.X = ColumnReader(table, "accxg");
    motion.Y = ColumnReader(table, "accyg");
    motion.Z = ColumnReader(table, "acczg");
    motion.Count = size_t(std::max<int64_t>(0, table.VisibleRecordCount()));
    return motion;
}

AlignResult AlignVideoWithTable(const std::string& videoPath, const TCustomMemTable& table,
                                const AlignOptions& options) {
    const OnsetEnvelope motion = MotionOnsetEnvelope(MotionSamplesOf(table));
    const OnsetEnvelope sound = SoundOnsetEnvelope(DecodeSoundTrack(videoPath, kSoundDecodeRate));
    return AlignEnvelopes(sound, motion, options);
}

AlignResult AlignVideoWithDataFile(const std::string& videoPath, const std::string& dataPath,
                                   const AlignOptions& options) {
    TMemTable table;
    table.Name = "MemTab";
    table.LoadFile(dataPath);
    return AlignVideoWithTable(videoPath, table, options);
}

} // namespace alignment
