/*
 * Declares the export's options on a QCommandLineParser and reads them back into TExportOptions.
 * Read starts from a default TExportOptions, needs --export and exactly two positional files
 * (video, then data), then checks each option that is set. Every numeric option passes through
 * ReadNumber, and the first bad value stops reading with a message left in `error`; unset options
 * keep their defaults.
 */
#include "ExportCommandLine.h"

#include <cmath>

void TExportCommandLineOptions::AddTo(QCommandLineParser& parser) const {
    parser.addOptions({Export, Offset, RatePpm, Alpha, Follow, From, To, Preset, Crf, ChartOnly});
}

namespace {

// The message names the option by its first name, e.g. "--alpha needs a number, not "abc"".
bool ReadNumber(const QCommandLineParser& parser, const QCommandLineOption& option, double& value,
                std::string& error) {
    bool ok = false;
    value = parser.value(option).toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        error = "--" + option.names().first().toStdString() + " needs a number, not \"" +
                parser.value(option).toStdString() + "\"";
        return false;
    }
    return true;
}

} // namespace

bool TExportCommandLineOptions::Read(const QCommandLineParser& parser, bool exactCursor,
                                     TExportOptions& options, std::string& error) const {
    // Resetting first keeps values from an earlier call out of this result.
    options = TExportOptions();
    options.OutputFile = parser.value(Export).toStdString();
    const QStringList files = parser.positionalArguments();
    if (options.OutputFile.empty() || files.size() != 2) {
        error = "--export needs OUT, then VIDEO and DATA";
        return false;
    }
    options.VideoFile = files[0].toStdString();
    options.DataFile = files[1].toStdString();
    options.ExactCursor = exactCursor;
    double number = 0;
    if (parser.isSet(Offset)) {
        if (!ReadNumber(parser, Offset, number, error))
            return false;
        options.Offset = number;
    }
    if (parser.isSet(RatePpm)) {
        // The number is checked before --exact-cursor, so "--rate-ppm x" without it reports the
        // bad number.
        if (!ReadNumber(parser, RatePpm, number, error))
            return false;
        if (!exactCursor) {
            error = "--rate-ppm needs --exact-cursor";
            return false;
        }
        // A clock that runs backwards or stands still maps no video time to data time.
        if (!(number > -1e6)) {
            error = "--rate-ppm must be above -1000000";
            return false;
        }
        options.RatePpm = number;
    }
    if (parser.isSet(Alpha)) {
        if (!ReadNumber(parser, Alpha, number, error))
            return false;
        // 128 passes; 127.5 fails the trunc test and 256 the range.
        if (number < 0 || number > 255 || number != std::trunc(number)) {
            error = "--alpha takes a whole number from 0 to 255";
            return false;
        }
        options.Alpha = static_cast<int>(number);
    }
    if (parser.isSet(Follow)) {
        if (!ReadNumber(parser, Follow, number, error))
            return false;
        if (!(number > 0)) {
            error = "--follow takes a number of seconds above 0";
            return false;
        }
        options.FollowHalfWidth = number;
    }
    if (parser.isSet(From)) {
        if (!ReadNumber(parser, From, number, error))
            return false;
        // A negative start is clamped: --from -5 reads as 0.
        options.From = std::max(0.0, number);
    }
    if (parser.isSet(To)) {
        if (!ReadNumber(parser, To, number, error))
            return false;
        options.To = number;
    }
    // Checked after the clamp and only when both are set: --from -5 --to 0 becomes 0 and 0 and
    // fails; --to is never clamped.
    if (options.From && options.To && !(*options.To > *options.From)) {
        error = "--to must come after --from";
        return false;
    }
    // The preset name is passed on unchecked.
    if (parser.isSet(Preset))
        options.Preset = parser.value(Preset).toStdString();
    if (parser.isSet(Crf)) {
        if (!ReadNumber(parser, Crf, number, error))
            return false;
        if (number < 0 || number > 51 || number != std::trunc(number)) {
            error = "--crf takes a whole number from 0 to 51";
            return false;
        }
        options.Crf = static_cast<int>(number);
    }
    if (parser.isSet(ChartOnly))
        options.Kind = ChartOnlyKindForName(options.OutputFile);
    return true;
}
