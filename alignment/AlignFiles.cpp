/*
 * Builds an alignment straight from the files. The table's four columns become callables that read
 * one row each, and these are turned into the motion envelope. The video's sound is decoded at
 * kSoundDecodeRate into the sound envelope, and both envelopes go to AlignEnvelopes. The caller's
 * progress callback is split so that decoding reports 0..0.7 and the correlation reports 0.7..1.
 */
#include "AlignFiles.h"

#include "MemTable.h"
#include "SoundTrack.h"

namespace alignment {
namespace {

std::function<double(size_t)> ColumnReader(const TCustomMemTable& table, const char* name) {
    // FieldNamed is not const: it only looks the field up.
    const TField& field = const_cast<TCustomMemTable&>(table).FieldNamed(name);
    // When the field has a double column, the reader holds its own copy of that column object and
    // indexes it. Otherwise it falls back to FloatAt for each row, keeping references to the table
    // and the field, so both must outlive the reader.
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
    // A negative record count is clamped to zero, so Count never wraps to a huge size_t.
    motion.Count = size_t(std::max<int64_t>(0, table.VisibleRecordCount()));
    return motion;
}

AlignResult AlignVideoWithTable(const std::string& videoPath, const TCustomMemTable& table,
                                const AlignOptions& options) {
    const OnsetEnvelope motion = MotionOnsetEnvelope(MotionSamplesOf(table));
    // Decoding the sound takes most of the time: the first 70 % of the progress; the correlation the rest.
    constexpr double kDecodeShare = 0.7;
    std::function<void(double)> decodeProgress;
    if (options.Progress)
        decodeProgress = [&options](double done) { options.Progress(done * kDecodeShare); };
    const OnsetEnvelope sound =
        SoundOnsetEnvelope(DecodeSoundTrack(videoPath, kSoundDecodeRate, decodeProgress));
    AlignOptions correlation = options;
    if (options.Progress)
        correlation.Progress = [&options](double done) {
            options.Progress(kDecodeShare + done * (1 - kDecodeShare));
        };
    return AlignEnvelopes(sound, motion, correlation);
}

AlignResult AlignVideoWithDataFile(const std::string& videoPath, const std::string& dataPath,
                                   const AlignOptions& options) {
    TMemTable table;
    table.Name = "MemTab";
    table.LoadFile(dataPath);
    return AlignVideoWithTable(videoPath, table, options);
}

} // namespace alignment
