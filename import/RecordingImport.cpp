/*
 * Reads recordings through libsndfile into the acceleration table, taking three channels as X, Y
 * and Z. Both entry points first check the options, then open the file, then let describe derive
 * channels, rate and scale from the header and the options. DetectRecording stops there.
 * ImportRecording goes on to read the samples in blocks of interleaved frames and writes each
 * frame as one record, timed from its index and the rate, then finishes the table. The SNDFILE
 * handle lives in a unique_ptr with SndCloser, so it is closed on every return and every throw.
 */
#include "RecordingImport.h"

#include "AccelTable.h"
#include "ImportError.h"
#include "RecordRunFill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sndfile.h>
#include <vector>

namespace dataimport {

namespace {

struct SndCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Frames read at a time: a progress report each, and a buffer of a few hundred kilobytes.
constexpr sf_count_t kBlockFrames = 16384;

// The choice must be a whole decimal number from 1 to channels with nothing after it; the result
// counts from 0, so "2" on a four-channel file gives 1.
int channelOf(const std::string& choice, int channels, const std::string& fileName) {
    char* end = nullptr;
    const long n = std::strtol(choice.c_str(), &end, 10);
    if (choice.empty() || *end != '\0' || n < 1 || n > channels)
        throw EImportError(fileName + ": there is no channel \"" + choice + "\" (the recording has " +
                           std::to_string(channels) + " channels)");
    return static_cast<int>(n - 1);
}

void checkOptions(const ImportOptions& options, const std::string& fileName) {
    if (options.TimeColumn || options.Units)
        throw EImportError(fileName +
                           ": a recording has no time column and no unit; give its rate and its scale");
}

// What the recording holds and what the options make of it; the file's own rate unless replaced.
Detection describe(const SF_INFO& info, const ImportOptions& options, const std::string& fileName) {
    Detection d;
    d.Kind = SourceKind::Recording;
    for (int c = 0; c < info.channels; ++c)
        d.ColumnNames.push_back("Channel " + std::to_string(c + 1));
    // Explicit channel choices replace the default; exactly three are required, one per axis in X,
    // Y, Z order.
    if (!options.Columns.empty()) {
        if (options.Columns.size() != 3)
            throw EImportError(fileName + ": three channels are needed for X, Y and Z");
        for (int a = 0; a < 3; ++a)
            d.AxisColumns[a] = channelOf(options.Columns[a], info.channels, fileName);
    } else {
        if (info.channels < 3)
            throw EImportError(fileName + ": the recording has " + std::to_string(info.channels) +
                               " channels; X, Y and Z need three");
        d.AxisColumns = {0, 1, 2};
    }
    d.Time = TimeKind::Rate;
    // The negated comparison also rejects NaN, which fails every comparison.
    d.RateHz = options.RateHz ? *options.RateHz : info.samplerate;
    if (!(d.RateHz > 0) || !std::isfinite(d.RateHz))
        throw EImportError(fileName + ": the sample rate must be a positive number of hertz");
    // Only finiteness is checked here; the default of 1.0 leaves the normalised samples as g.
    d.ScaleG = options.ScaleG ? *options.ScaleG : 1.0;
    if (!std::isfinite(d.ScaleG))
        throw EImportError(fileName + ": the scale must be a number of g");
    d.Units = AccelUnit::G;
    return d;
}

std::unique_ptr<SNDFILE, SndCloser> openRecording(const std::string& path, const std::string& fileName,
                                                  SF_INFO& info) {
    // sf_open fills info (channels, samplerate, frames) on success; on failure
    // sf_strerror(nullptr) reports the error of that failed open.
    std::unique_ptr<SNDFILE, SndCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        throw EImportError(fileName + ": not a recording that can be read (" + sf_strerror(nullptr) + ")");
    return file;
}

} // namespace

Detection DetectRecording(const std::string& path, const ImportOptions& options) {
    const std::string fileName = FileNameOf(path);
    checkOptions(options, fileName);
    SF_INFO info{};
    const auto file = openRecording(path, fileName, info);
    Detection d = describe(info, options, fileName);
    // The handle is only needed for its header; it closes when file goes out of scope on return.
    d.Records = info.frames > 0 ? static_cast<size_t>(info.frames) : 0;
    return d;
}

Detection ImportRecording(const std::string& path, const ImportOptions& options, TCustomMemTable& table) {
    const std::string fileName = FileNameOf(path);
    checkOptions(options, fileName);
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndCloser> file = openRecording(path, fileName, info);
    Detection d = describe(info, options, fileName);

    // The time column is named "Sec" and the axis columns take the names of the chosen channels,
    // for example "Channel 1".
    const AccelSlots slots =
        OpenAccelTable(table, {"Sec", d.ColumnNames[d.AxisColumns[0]], d.ColumnNames[d.AxisColumns[1]],
                               d.ColumnNames[d.AxisColumns[2]]});
    // Any failure from here on, including EImportError thrown inside, closes the table before it
    // propagates.
    try {
        table.ReportProgress(0, mtpcLoad);
        // Samples as doubles normalised to full scale (sf_readf_double's default), so an integer and a
        // float recording of the same signal read alike.
        sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        TRecordRunFill fill(table);
        const size_t expected = info.frames > 0 ? static_cast<size_t>(info.frames) : 0;
        // The header's frame count is only a first guess; the loop reserves again whenever a block
        // goes past it.
        fill.Reserve(expected);
        // One block holds kBlockFrames frames of info.channels interleaved samples each.
        std::vector<double> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(info.channels));
        size_t records = 0;
        for (;;) {
            // A count of zero marks the end of the file, and so does a negative count; sf_error
            // after the loop tells a read failure from the end.
            const sf_count_t got = sf_readf_double(file.get(), block.data(), kBlockFrames);
            if (got <= 0)
                break;
            fill.Reserve(records + static_cast<size_t>(got));
            fill.Prefault(records, records + static_cast<size_t>(got));
            for (sf_count_t f = 0; f < got; ++f) {
                // Frames are interleaved, so frame f starts at f * channels; the axis indices pick
                // samples within it.
                const double* frame = block.data() + f * info.channels;
                // Time is the record index over the rate: record 24000 at 48000 Hz is 0.5 s.
                slots.Write(fill.Slot(records), static_cast<double>(records) / d.RateHz,
                            frame[d.AxisColumns[0]] * d.ScaleG, frame[d.AxisColumns[1]] * d.ScaleG,
                            frame[d.AxisColumns[2]] * d.ScaleG);
                ++records;
            }
            // Progress is capped at 99 until the table is finished; for example, 50000 of 100000
            // expected frames gives 50. Without a frame count, only 0 and 100 are reported.
            if (expected > 0)
                table.ReportProgress(static_cast<int>(std::min<size_t>(99, records * 100 / expected)),
                                     mtpcLoad);
        }
        if (sf_error(file.get()) != SF_ERR_NO_ERROR)
            throw EImportError(fileName + ": " + sf_strerror(file.get()));
        if (records == 0)
            throw EImportError(fileName + ": the recording holds no samples");
        d.Records = records;
        // Records is set before finishing, so the returned Detection holds the count actually
        // read, not the header's.
        FinishAccelTable(table, fill, records, slots, fileName, d.Warnings);
        table.ReportProgress(100, mtpcLoad);
    } catch (...) {
        table.Close();
        throw;
    }
    return d;
}

} // namespace dataimport
