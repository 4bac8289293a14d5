/*
 * Carries one export through: RunChartExport refuses an output that is the same file as an input,
 * opens the video, makes the chart sized by the overlay layout, and picks a sink by the options'
 * kind. The pipeline's Draw stage moves the chart's cursor to each frame's time, then blends the
 * chart into the frame or replaces the frame with the chart alone. TChartOnItsThread sends the
 * chart's making, its cursor moves and its destruction through the OnChartThread hook.
 */
#include "ExportRun.h"

#include "CursorTime.h"
#include "ExportChartFrames.h"
#include "FrameAccess.h"
#include "MediaWriter.h"
#include "OverlayLayout.h"
#include "PngSequenceSink.h"
#include "VibrationChart.h"

#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The chart made, used and destroyed on its own thread, whatever ends the export.
class TChartOnItsThread {
public:
    // Making the chart goes through Run, so its widgets are created on the thread that will also
    // update and destroy them.
    TChartOnItsThread(const TExportHooks& hooks,
                      const std::function<std::unique_ptr<TExportChartFrames>()>& make)
        : m_Hooks(hooks) {
        Run([&] { m_Chart = make(); });
    }
    // Destruction goes through the hook too; its exceptions are swallowed because this destructor
    // may run while an export error or cancel is already propagating.
    ~TChartOnItsThread() {
        try {
            Run([&] { m_Chart.reset(); });
        } catch (...) {
        }
    }
    TChartOnItsThread(const TChartOnItsThread&) = delete;
    TChartOnItsThread& operator=(const TChartOnItsThread&) = delete;

    void Run(const std::function<void()>& step) {
        if (m_Hooks.OnChartThread)
            m_Hooks.OnChartThread(step);
        else
            step();
    }
    TExportChartFrames& operator*() const { return *m_Chart; }
    TExportChartFrames* operator->() const { return m_Chart.get(); }

private:
    const TExportHooks& m_Hooks;
    std::unique_ptr<TExportChartFrames> m_Chart;
};

} // namespace

void RunChartExport(const TExportOptions& options, const TExportHooks& hooks) {
    // Writing over the video being read (or the data file) would destroy it before it is read.
    std::error_code ignored;
    // With an error code, equivalent returns false instead of throwing when the output does not
    // exist yet, the usual case.
    for (const std::string& input : {options.VideoFile, options.DataFile})
        if (!input.empty() && std::filesystem::equivalent(options.OutputFile, input, ignored))
            throw EExportError("The export cannot be written over its own input " + input);
    TMediaReader reader(options.VideoFile, options.From, options.To);
    const TOverlayLayout layout = OverlayLayoutFor(reader.Width(), reader.Height());
    // The setup lambda captures hooks and options by reference; both outlive the chart, which is
    // destroyed when this function ends.
    TChartOnItsThread chart(hooks, [&] {
        return std::make_unique<TExportChartFrames>(layout, reader.Colour(), options.Alpha,
                                                    [&](TVibrationChartFrm& frm) {
                                                        if (hooks.Setup)
                                                            hooks.Setup(frm);
                                                        if (options.FollowHalfWidth)
                                                            frm.FollowCursor(*options.FollowHalfWidth);
                                                    });
    });

    // Any kind other than VideoWithChart writes the chart alone: the QuickTime movie, the WebM
    // movie and the PNG sequence.
    const bool chartOnly = options.Kind != TExportOptions::TKind::VideoWithChart;
    std::unique_ptr<TFrameSink> sink;
    if (options.Kind == TExportOptions::TKind::ChartOnlyPngSequence) {
        sink = std::make_unique<TPngSequenceSink>(QString::fromStdString(options.OutputFile));
    } else {
        TVideoEncoding encoding;
        // ChartOnlyMovie encodes PNG with alpha, ChartOnlyWebm VP9 with alpha, and any other kind
        // reaching here H.264; Preset and Crf are passed whatever the codec.
        encoding.Codec =
            options.Kind == TExportOptions::TKind::ChartOnlyMovie  ? TVideoEncoding::TCodec::PngWithAlpha
            : options.Kind == TExportOptions::TKind::ChartOnlyWebm ? TVideoEncoding::TCodec::Vp9WithAlpha
                                                                   : TVideoEncoding::TCodec::H264;
        encoding.Preset = options.Preset;
        encoding.Crf = options.Crf;
        sink = std::make_unique<TMediaWriter>(options.OutputFile, reader, encoding);
    }

    TExportStages stages;
    // Per frame, the frame's seconds go through the cursor rule (whole-second offset, or exact
    // mapping with RatePpm); only the cursor move crosses to the chart's thread, while
    // WriteChartOnly and BlendInto are called directly on the thread running Draw.
    stages.Draw = [&](TMediaItem& item) {
        const double x =
            CursorTimeForFrame(item.Seconds, options.Offset, options.ExactCursor, options.RatePpm);
        chart.Run([&] { chart->ShowCursorAt(x); });
        if (chartOnly) {
            // A new transparent RGBA frame with the source's size and pts replaces the decoded
            // picture, so the output carries only the chart and its alpha.
            TFramePtr rgba = MakeTransparentRgbaFrame(item.Frame->width, item.Frame->height, item.Frame->pts);
            chart->WriteChartOnly(rgba.get());
            item.Frame = std::move(rgba);
        } else {
            chart->BlendInto(WritablePicture(item.Frame.get()));
        }
    };
    stages.Progress = hooks.Progress;
    // The sink and the chart are destroyed after this returns or throws, the chart through the
    // hook as its constructor was.
    RunExportPipeline(reader, *sink, stages);
}
