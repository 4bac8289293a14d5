/*
 * Implements vdftool's psd, filter and peaks commands. RunAnalysisCommand dispatches on the
 * command word, and each command parses its words with Arguments and loads the .vdf file into a
 * memory table through Load. It then reads the acceleration samples and, for psd and filter, puts
 * them on an even time grid with GridOf before analysing them. psd and peaks build their whole CSV
 * output in one string and write it once through Flush, while filter writes the filtered axes back
 * into the loaded table and saves it. Bad arguments throw EConvertError and problems with the data
 * throw EAnalysisError.
 */
#include "AnalysisCommands.h"

#include "AnalysisError.h"
#include "AxisSamples.h"
#include "BinaryStreamFormat.h"
#include "CfcFilter.h"
#include "EvenSampling.h"
#include "FilterSpec.h"
#include "MemTable.h"
#include "Peaks.h"
#include "Spectrum.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

const char* const AnalysisUsage =
    "usage: vdftool psd --axis X|Y|Z|A [--from S] [--to S] [--segment N] FILE.vdf\n"
    "       vdftool filter (--lowpass HZ | --highpass HZ | --bandpass LO,HI) [--order N] IN.vdf OUT.vdf\n"
    "       vdftool filter --cfc 60|180|600|1000 IN.vdf OUT.vdf\n"
    "       vdftool peaks [--threshold G] FILE.vdf\n"
    "\n"
    "psd       the power spectral density of one axis (A: the vector magnitude |a|) between two times,\n"
    "          by Welch's method (Hann window, half overlap, segments of N samples, 256 unless told),\n"
    "          as CSV Hz,g2_per_Hz on standard output\n"
    "filter    AccXg, AccYg and AccZg through a zero-phase Butterworth filter (order 4 unless told) or\n"
    "          a CFC class, written with every other field and record unchanged\n"
    "peaks     the largest magnitude of each axis and of |a| (kind \"largest\") and, with a threshold,\n"
    "          every peak above it (kind \"peak\"), as CSV Axis,Kind,Sec,g on standard output\n"
    "Time steps that are not even are resampled to the median step's rate first; a note on standard\n"
    "error says so.\n";

namespace {

using namespace analysis;

// The whole text must parse: "1.5x" leaves end short of the text's end and is rejected. from_chars
// takes no leading '+' or blank, and the isfinite test turns away "inf" and "nan".
double ParseNumber(const std::string& option, const std::string& text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        throw EConvertError("'" + text + "' is not a number for " + option);
    return v;
}

// The whole-text rule is the same; a value beyond int's range sets ec to result_out_of_range and
// is reported as not a whole number.
int ParseInteger(const std::string& option, const std::string& text) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw EConvertError("'" + text + "' is not a whole number for " + option);
    return v;
}

// Options (each "--name value") and the remaining words, in order.
struct Arguments {
    std::vector<std::pair<std::string, std::string>> Options;
    std::vector<std::string> Files;

    // A word that does not start with "--", or is exactly "--", is a file. An option always takes
    // the next word as its value whatever it looks like, so "--from -2" works. Repeats are kept
    // here and are refused later by Get.
    Arguments(const std::vector<std::string>& words, std::initializer_list<const char*> known) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.rfind("--", 0) != 0 || w.size() == 2) {
                Files.push_back(w);
                continue;
            }
            bool ok = false;
            for (const char* k : known)
                ok = ok || w == k;
            if (!ok)
                throw EConvertError("Unknown option " + w);
            if (i + 1 >= words.size())
                throw EConvertError("Option " + w + " needs a value");
            Options.emplace_back(w, words[++i]);
        }
    }
    // Scans every option so that a repeat throws even when both values agree; an absent option
    // gives an empty optional.
    std::optional<std::string> Get(const std::string& name) const {
        std::optional<std::string> v;
        for (const auto& [k, value] : Options)
            if (k == name) {
                if (v)
                    throw EConvertError("Option " + name + " is given twice");
                v = value;
            }
        return v;
    }
};

// The table's DefaultFormat points at Format, so both live in one heap object; returning the
// unique_ptr leaves that object in place and the pointer stays valid.
struct Loaded {
    TMemTable Table;
    TBinaryStreamFormat Format;
};

std::unique_ptr<Loaded> Load(const std::string& path) {
    auto l = std::make_unique<Loaded>();
    l->Table.Name = "MemTab";
    l->Table.DefaultFormat = &l->Format;
    l->Table.LoadFile(path);
    return l;
}

void AppendNumber(std::string& out, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A write error is detected through fflush's result and raised as EWriteError.
void Flush(const std::string& out) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0)
        throw EWriteError("Stream write error");
}

// The even grid of the samples' times; a note on standard error when they had to be resampled.
EvenGrid GridOf(const AxisSamples& samples) {
    EvenGrid grid = EvenGridFor(samples.Seconds);
    // A zero rate is refused only with two or more samples; with fewer samples the grid is
    // returned as it is.
    if (samples.Size() >= 2 && grid.Rate == 0)
        throw EAnalysisError("The samples' times do not advance");
    if (grid.Resampled)
        std::fprintf(stderr, "vdftool: the time steps are uneven; resampled to %g Hz\n", grid.Rate);
    return grid;
}

int Psd(const std::vector<std::string>& words) {
    Arguments args(words, {"--axis", "--from", "--to", "--segment"});
    if (args.Files.size() != 1)
        throw EConvertError("psd needs one data file");
    const std::optional<std::string> axisText = args.Get("--axis");
    if (!axisText)
        throw EConvertError("psd needs --axis X, Y, Z or A");
    Axis axis;
    // The axis letter is accepted in either case; A selects the vector magnitude.
    if (*axisText == "X" || *axisText == "x")
        axis = Axis::X;
    else if (*axisText == "Y" || *axisText == "y")
        axis = Axis::Y;
    else if (*axisText == "Z" || *axisText == "z")
        axis = Axis::Z;
    else if (*axisText == "A" || *axisText == "a")
        axis = Axis::Magnitude;
    else
        throw EConvertError("'" + *axisText + "' is not an axis for --axis (X, Y, Z or A)");
    // A missing bound is an infinity, so leaving out both --from and --to takes every sample.
    const double from = args.Get("--from") ? ParseNumber("--from", *args.Get("--from"))
                                           : -std::numeric_limits<double>::infinity();
    const double to =
        args.Get("--to") ? ParseNumber("--to", *args.Get("--to")) : std::numeric_limits<double>::infinity();
    // DefaultSegment applies unless --segment is given; a given value must be at least 2.
    int segment = static_cast<int>(DefaultSegment);
    if (auto s = args.Get("--segment")) {
        segment = ParseInteger("--segment", *s);
        if (segment < 2)
            throw EConvertError("--segment must be at least 2");
    }
    auto l = Load(args.Files[0]);
    const AxisSamples samples = ReadAxisSamples(l->Table, from, to);
    // The range is checked before any grid is built, so a window that holds one sample stops here
    // with a clear message.
    if (samples.Size() < 2)
        throw EAnalysisError("Fewer than two samples lie in the time range");
    const EvenGrid grid = GridOf(samples);
    // The selected axis is resampled onto the even grid, because Welch's method takes evenly
    // spaced values at grid.Rate.
    const std::vector<double> values = OnGrid(grid, samples.Seconds, samples.Values(axis));
    const Spectrum psd = WelchPsd(values, grid.Rate, static_cast<std::size_t>(segment));
    // Each line ends in CRLF, matching the CSV that dump writes.
    std::string out = "Hz,g2_per_Hz\r\n";
    for (std::size_t k = 0; k < psd.Hz.size(); ++k) {
        AppendNumber(out, psd.Hz[k]);
        out += ',';
        AppendNumber(out, psd.Values[k]);
        out += "\r\n";
    }
    Flush(out);
    return 0;
}

int Filter(const std::vector<std::string>& words) {
    Arguments args(words, {"--lowpass", "--highpass", "--bandpass", "--order", "--cfc"});
    if (args.Files.size() != 2)
        throw EConvertError("filter needs an input and an output data file");
    FilterSpec filter;
    // Each option overwrites filter.Type, so kinds counts how many were given: "--lowpass 10 --cfc
    // 60" gives 2 and is refused. The --order test inside the --cfc branch runs before this count.
    int kinds = 0;
    if (auto v = args.Get("--lowpass")) {
        filter.Type = FilterSpec::Kind::LowPass;
        filter.LowHz = ParseNumber("--lowpass", *v);
        ++kinds;
    }
    if (auto v = args.Get("--highpass")) {
        filter.Type = FilterSpec::Kind::HighPass;
        filter.LowHz = ParseNumber("--highpass", *v);
        ++kinds;
    }
    if (auto v = args.Get("--bandpass")) {
        filter.Type = FilterSpec::Kind::BandPass;
        const std::size_t comma = v->find(',');
        if (comma == std::string::npos)
            throw EConvertError("--bandpass needs LO,HI");
        // "5,50" gives LowHz 5 and HighHz 50; "5,50,60" leaves "50,60" for the second part, and
        // ParseNumber refuses it.
        filter.LowHz = ParseNumber("--bandpass", v->substr(0, comma));
        filter.HighHz = ParseNumber("--bandpass", v->substr(comma + 1));
        ++kinds;
    }
    if (auto v = args.Get("--cfc")) {
        filter.Type = FilterSpec::Kind::Cfc;
        filter.CfcClass = ParseInteger("--cfc", *v);
        if (!IsCfcClass(filter.CfcClass))
            throw EConvertError("--cfc must be 60, 180, 600 or 1000");
        if (args.Get("--order"))
            throw EConvertError("--order does not go with --cfc (a CFC filter has its own order)");
        ++kinds;
    }
    if (kinds != 1)
        throw EConvertError("filter needs exactly one of --lowpass, --highpass, --bandpass and --cfc");
    // --order is read only after the kind is known; with --cfc it has already been refused.
    if (auto v = args.Get("--order"))
        filter.Order = ParseInteger("--order", *v);

    auto l = Load(args.Files[0]);
    TMemTable& table = l->Table;
    const AxisSamples samples = ReadAxisSamples(table);
    // With fewer than two samples nothing is filtered, and the table is saved as it was loaded.
    if (samples.Size() >= 2) {
        const EvenGrid grid = GridOf(samples);
        // The sampling rate is known only once the data is on a grid, so the filter spec is
        // checked against it here rather than while the options are parsed.
        filter.Check(grid.Rate);
        if (filter.Type == FilterSpec::Kind::Cfc && grid.Rate < CfcRecommendedRate(filter.CfcClass))
            std::fprintf(stderr, "vdftool: CFC %d is meant for at least %g Hz; the data has %g Hz\n",
                         filter.CfcClass, CfcRecommendedRate(filter.CfcClass), grid.Rate);
        // Only the three axis fields are rewritten, in AxisFieldNames order; the magnitude is not
        // a stored field.
        for (std::size_t a = 0; a < 3; ++a) {
            TField& field = table.FieldNamed(AxisFieldNames[a]);
            const std::vector<double> even = OnGrid(grid, samples.Seconds, samples.Axes[a]);
            // Each axis is filtered on the even grid and then mapped back to the samples' own
            // times, so every record gets a value at its own time.
            const std::vector<double> filtered = FromGrid(grid, filter.Apply(grid.Rate, even), samples.Seconds);
            for (std::size_t i = 0; i < samples.Size(); ++i) {
                // samples.Rows gives the table row of each sample, so values are written to the
                // records they were read from.
                table.GoToRow(static_cast<int64_t>(samples.Rows[i]));
                if (!table.IsNull(field)) // a missing value stays missing
                    table.SetValueAsFloat(field, filtered[i]);
            }
        }
    }
    // The output is saved through the same format object the input was loaded with.
    table.SaveFile(args.Files[1], &l->Format);
    return 0;
}

int PeaksCommand(const std::vector<std::string>& words) {
    Arguments args(words, {"--threshold"});
    if (args.Files.size() != 1)
        throw EConvertError("peaks needs one data file");
    std::optional<double> threshold;
    if (auto v = args.Get("--threshold"))
        threshold = ParseNumber("--threshold", *v);
    auto l = Load(args.Files[0]);
    const AxisSamples samples = ReadAxisSamples(l->Table);
    // The axes and labels arrays run in parallel: index i pairs an axis with its CSV label.
    static const Axis axes[] = {Axis::X, Axis::Y, Axis::Z, Axis::Magnitude};
    static const char* const labels[] = {"X", "Y", "Z", "A"};
    std::string out = "Axis,Kind,Sec,g\r\n";
    auto row = [&](const char* label, const char* kind, const Peak& p) {
        out += label;
        out += ',';
        out += kind;
        out += ',';
        AppendNumber(out, p.Seconds);
        out += ',';
        AppendNumber(out, p.Value);
        out += "\r\n";
    };
    std::vector<std::vector<double>> values;
    for (Axis axis : axes)
        values.push_back(samples.Values(axis));
    // All four "largest" rows come first and the threshold peaks after them, so the output is
    // grouped by kind.
    for (std::size_t i = 0; i < 4; ++i)
        if (auto p = LargestMagnitude(samples.Seconds, values[i]))
            row(labels[i], "largest", *p);
    if (threshold)
        for (std::size_t i = 0; i < 4; ++i)
            for (const Peak& p : PeaksAbove(samples.Seconds, values[i], *threshold))
                row(labels[i], "peak", p);
    Flush(out);
    return 0;
}

} // namespace

// known is set before dispatch, so it stays true when a command throws; only an unknown word
// resets it and returns 1.
int RunAnalysisCommand(const std::string& command, const std::vector<std::string>& args, bool& known) {
    known = true;
    if (command == "psd")
        return Psd(args);
    if (command == "filter")
        return Filter(args);
    if (command == "peaks")
        return PeaksCommand(args);
    known = false;
    return 1;
}
