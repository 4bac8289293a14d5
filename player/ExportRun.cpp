#include "ExportRun.h"

#include "CursorTime.h"
#include "ExportChartFrames.h"
#include "FrameAccess.h"
#include "MediaWriter.h"
#include "OverlayLayout.h"
#include "PngSequenceSink.h"
#include "VibrationChart.h"

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

void RunChartExport(const TExportOptions& options, const std::function<void(TVibrationChartFrm&)>& setup,
                    const std::function<bool(const TExportProgress&)>& progress) {
    TMediaReader reader(options.VideoFile, options.From, options.To);
    const TOverlayLayout layout = OverlayLayoutFor(reader.Width(), reader.Height());
    TExportChartFrames chart(layout, reader.Colour(), options.Alpha, [&](TVibrationChartFrm& frm) {
        if (setup)
            setup(frm);
        if (options.FollowHalfWidth)
            frm.FollowCursor(*options.FollowHalfWidth);
    });

    const bool chartOnly = options.Kind != TExportOptions::TKind::VideoWithChart;
    std::unique_ptr<TFrameSink> sink;
    if (options.Kind == TExportOptions::TKind::ChartOnlyPngSequence) {
        sink = std::make_unique<TPngSequenceSink>(QString::fromStdString(options.OutputFile));
    } else {
        TVideoEncoding encoding;
        encoding.Codec = chartOnly ? TVideoEncoding::TCodec::PngWithAlpha : TVideoEncoding::TCodec::H264;
        encoding.Preset = options.Preset;
        encoding.Crf = options.Crf;
        sink = std::make_unique<TMediaWriter>(options.OutputFile, reader, encoding);
    }

    TExportStages stages;
    stages.Draw = [&](TMediaItem& item) {
        chart.ShowCursorAt(CursorTimeForFrame(item.Seconds, options.Offset, options.ExactCursor));
        if (chartOnly) {
            TFramePtr rgba = MakeTransparentRgbaFrame(item.Frame->width, item.Frame->height, item.Frame->pts);
            chart.WriteChartOnly(rgba.get());
            item.Frame = std::move(rgba);
        } else {
            chart.BlendInto(WritablePicture(item.Frame.get()));
        }
    };
    stages.Progress = progress;
    RunExportPipeline(reader, *sink, stages);
}
