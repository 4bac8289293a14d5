// Speed of the analyses, offscreen, in one run:
//   (1) the Welch PSD of 1,000,000 samples (goal: 30 ms) at several segment lengths, and
//       scipy.signal.welch over the same samples (the peer, timed inside Python);
//   (2) a zero-phase filter (Butterworth order 4 low-pass, and CFC 60) over every sample of the
//       three axes of a table, reading included, against the chart window's fill and first draw of
//       the same table (goal: at most 2 x the fill); 100 million samples by default;
//       the chart's own road (ReadRowAxes, what "Filter…" draws from) against that goal, the
//       axis-by-axis road of the library beside it;
//   (3) the spectrum update while the view follows the cursor through 1 kHz data: the chart follows
//       the cursor by +/-5 s and the spectrum window ("Spectrum…") works its lines out again through
//       its own update (the three series' points of the window, their spectra, the plot drawn);
//       goal: 16 ms, one frame. Then the whole hour in view: the spectrum's and the spectrogram
//       strip's update (no goal; what a zoom out costs the open windows).
// Usage: analysis_bench [--records N] [--no-python] [--part 1|2|3] [--runs R]   (N: the table of (2);
// 33,333,334 records of three axes = 100 M samples; --part runs that part alone; R: the runs of (2) whose
// best times count, 3 by default). Run with QT_QPA_PLATFORM=offscreen.
#include "AxisSamples.h"
#include "ChartAnalysis.h"
#include "EvenSampling.h"
#include "FilterSpec.h"
#include "MemTable.h"
#include "RowAxes.h"
#include "SpectrogramStrip.h"
#include "Spectrum.h"
#include "SpectrumWindow.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace analysis;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MakeTable(TMemTable& table, long records, double rate) {
    table.Name = "MemTab";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    TField& sec = table.FieldNamed("Sec");
    TField& x = table.FieldNamed("AccXg");
    TField& y = table.FieldNamed("AccYg");
    TField& z = table.FieldNamed("AccZg");
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (long i = 0; i < records; ++i) {
        const double t = i / rate;
        table.AppendRecord();
        table.SetValueAsFloat(sec, t);
        table.SetValueAsFloat(x, std::sin(t * 2 * M_PI * 35) + noise(gen));
        table.SetValueAsFloat(y, std::cos(t * 2 * M_PI * 7) * 1.5 + noise(gen));
        table.SetValueAsFloat(z, std::sin(t * 2 * M_PI * 120) * 0.5 + noise(gen));
    }
}

// The best of `runs` timings of f, in ms.
template <class F>
double BestMs(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        f();
        best = std::min(best, NowMs() - t0);
    }
    return best;
}

// scipy.signal.welch over the same samples, timed inside Python (best of 5); -1 without SciPy.
double ScipyWelchMs(const std::vector<double>& samples, std::size_t segment) {
    char dir[] = "/tmp/analysis-bench-XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    const std::string data = std::string(dir) + "/x.bin", out = std::string(dir) + "/ms.txt";
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 8));
    const std::string cmd =
        "/usr/bin/python3 -c \"import numpy as np, scipy.signal as ss, time\n"
        "x = np.fromfile('" +
        data +
        "', dtype='<f8')\nbest = 1e9\n"
        "for i in range(5):\n    t = time.perf_counter(); ss.welch(x, fs=1000.0, nperseg=" +
        std::to_string(segment) +
        ")\n    best = min(best, time.perf_counter() - t)\n"
        "open('" +
        out + "', 'w').write(str(best * 1e3))\" 2>/dev/null";
    double ms = -1;
    if (std::system(cmd.c_str()) == 0)
        std::ifstream(out) >> ms;
    std::remove(data.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return ms;
}

void SpectrumOfAMillion(bool python) {
    std::printf("(1) Welch PSD of 1,000,000 samples (goal 30 ms)\n");
    std::vector<double> x(1'000'000);
    std::mt19937 gen(2);
    std::normal_distribution<double> noise(0, 0.3);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(2 * M_PI * 50 * static_cast<double>(i) / 1000) + noise(gen);
    for (std::size_t segment : {std::size_t{256}, std::size_t{4096}, std::size_t{65536}}) {
        WelchPsd(x, 1000, segment); // the plan of this length is made once, here
        const double ms = BestMs(5, [&] { WelchPsd(x, 1000, segment); });
        const double peer = python ? ScipyWelchMs(x, segment) : -1;
        std::printf("    segment %6zu: %7.2f ms  (%.2f x the goal)", segment, ms, ms / 30);
        if (peer > 0)
            std::printf("   scipy.signal.welch %7.2f ms  (ours %.2f x scipy's time)", peer, ms / peer);
        std::printf("\n");
    }
}

// The process's processor time in ms (all threads, kernel time included): on a shared machine the
// wall time also holds the time other programs had the processor.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
    double Wall = 1e300, Cpu = 1e300;
    double FirstWall = 0; // the first run's
};

// The best wall and the best processor time of `runs` runs of f.
template <class F>
Timing Best(int runs, F&& f) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double w0 = NowMs(), c0 = CpuMs();
        f();
        best.Cpu = std::min(best.Cpu, CpuMs() - c0);
        best.Wall = std::min(best.Wall, NowMs() - w0);
        if (i == 0)
            best.FirstWall = NowMs() - w0;
    }
    return best;
}

// X, Y and Z of the chart window bound to the table's fields, and the chart filled.
void BindSeries(TVibrationChartFrm& frm, TMemTable& table) {
    static const char* const ys[] = {"AccXg", "AccYg", "AccZg"};
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i) {
        frm.Series(i)->SetDataSource(&table);
        frm.Series(i)->SetXValueSource("Sec");
        frm.Series(i)->SetYValueSource(ys[i]);
    }
    frm.RefreshChart();
}

// The series of a fresh chart window bound to the table: their fill and the first draw (the window
// made and drawn empty first, as the original measure has it).
Timing ChartFill(TMemTable& table) {
    auto* frm = new TVibrationChartFrm;
    frm->resize(1600, 262);
    frm->show();
    frm->DBChart2->replot();
    const Timing t = Best(1, [&] { BindSeries(*frm, table); });
    delete frm;
    return t;
}

void FilterOverTable(long records, int runs) {
    std::printf("(2) zero-phase filter over %ld records x 3 axes = %.0f M samples (goal <= 2 x chart fill);"
                " best of %d runs\n",
                records, records * 3 / 1e6, runs);
    double t0 = NowMs();
    TMemTable table;
    MakeTable(table, records, 10000);
    std::printf("    table built in %.0f ms\n", NowMs() - t0);
    Timing fill;
    for (int i = 0; i < runs; ++i) {
        const Timing t = ChartFill(table);
        fill.Wall = std::min(fill.Wall, t.Wall);
        fill.Cpu = std::min(fill.Cpu, t.Cpu);
    }
    std::printf("    chart fill + first draw                                %8.1f ms  (processor %.1f ms)\n",
                fill.Wall, fill.Cpu);
    FilterSpec lowPass{FilterSpec::Kind::LowPass, 4, 500, 0};
    FilterSpec cfc;
    cfc.Type = FilterSpec::Kind::Cfc;
    cfc.CfcClass = 60;
    std::vector<double> seconds, work;
    for (const FilterSpec* filter : {&lowPass, &cfc}) {
        // What the chart's "Filter…" draws from: the three axes filtered together straight from the
        // records, the time steps checked in the same pass (AxesFilter through ReadRowAxes).
        double sink = 0;
        const Timing chart = Best(runs, [&] {
            const RowAxes rows = ReadRowAxes(table, *filter);
            sink += rows.Axes[0][rows.Axes[0].size() / 2];
        });
        std::printf(
            "    %-24s the chart's road (ReadRowAxes) %8.1f ms  (processor %.1f ms; first run %.1f ms); "
            "%.2f x the fill (processor %.2f x); goal 2%s\n",
            filter->Name().c_str(), chart.Wall, chart.Cpu, chart.FirstWall, chart.Wall / fill.Wall,
            chart.Cpu / fill.Cpu, std::isnan(sink) ? " NaN" : "");
        // The axis-by-axis road for comparison: the times read and checked, then axis after axis
        // through one reused vector, read from the records and filtered in place.
        t0 = NowMs();
        ReadFieldValues(table, TimeFieldName, seconds);
        const EvenGrid grid = EvenGridFor(seconds);
        double read = NowMs() - t0, filtering = 0;
        work.reserve(seconds.size() + 64);
        for (const char* axis : AxisFieldNames) {
            const double t1 = NowMs();
            ReadFieldValues(table, axis, work);
            const double t2 = NowMs();
            filter->ApplyInPlace(grid.Rate, work);
            filtering += NowMs() - t2;
            read += t2 - t1;
            sink += work[work.size() / 2];
        }
        const double total = read + filtering;
        std::printf("    %-24s axis by axis: read %7.1f + filter %7.1f = %8.1f ms  (%.2f x the fill)%s\n", "",
                    read, filtering, total, total / fill.Wall, std::isnan(sink) ? " NaN" : "");
    }
}

void FollowingSpectrum() {
    std::printf("(3) spectrum update following the cursor, 1 kHz data, +/-5 s window (goal 16 ms)\n");
    TMemTable table;
    MakeTable(table, 3'600'000, 1000); // an hour
    auto* frm = new TVibrationChartFrm;
    frm->resize(1600, 262);
    BindSeries(*frm, table);
    frm->show();
    frm->FollowCursor(5);
    frm->Analysis()->ShowSpectrum();
    TSpectrumWindow* spectrum = frm->Analysis()->Spectrum();
    constexpr int updates = 200;
    double worst = 0, sum = 0, chartSum = 0;
    std::vector<double> times;
    for (int u = 0; u < updates; ++u) {
        const double cursor = 10 + u * 17.3;
        const double t0 = NowMs();
        frm->SetCursorX(cursor); // the chart follows: a new range, which the spectrum window hears
        const double t1 = NowMs();
        spectrum->UpdateSpectrum();
        const double ms = NowMs() - t1;
        chartSum += t1 - t0;
        times.push_back(ms);
        worst = std::max(worst, ms);
        sum += ms;
        if (spectrum->Lines().size() != 3 || std::abs(spectrum->SpanFrom() - (cursor - 5)) > 1e-9)
            std::printf("the spectrum did not follow\n");
    }
    QCoreApplication::processEvents(); // the queued updates the range changes asked for
    std::sort(times.begin(), times.end());
    std::printf("    spectrum window update: mean %.2f ms, median %.2f, 95th percentile %.2f, worst %.2f ms  "
                "(mean %.2f x the goal); segments of %zu samples; the chart's own move %.2f ms\n",
                sum / updates, times[times.size() / 2], times[times.size() * 95 / 100], worst,
                sum / updates / 16, spectrum->SegmentLength(), chartSum / updates);
    // The whole hour in view: what a zoom out to the whole recording costs the open windows.
    frm->ShowWholeRecording();
    const double whole = BestMs(3, [&] { spectrum->UpdateSpectrum(); });
    frm->Analysis()->Spectrogram()->SetShown(true);
    const double strip = BestMs(3, [&] { frm->Analysis()->Spectrogram()->UpdateStrip(); });
    std::printf(
        "    the whole hour in view (3.6 M samples a series): spectrum %.1f ms, spectrogram strip %.1f ms\n",
        whole, strip);
    delete frm;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    long records = 33'333'334L;
    bool python = true;
    int part = 0, runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::atol(argv[++i]);
        } else if (arg == "--part" && i + 1 < argc) {
            part = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-python") {
            python = false;
        } else {
            std::fprintf(stderr,
                         "usage: analysis_bench [--records N] [--no-python] [--part 1|2|3] [--runs R]\n");
            return 2;
        }
    }
    if (records < 2) {
        std::fprintf(stderr, "analysis_bench: the record count must be at least 2\n");
        return 2;
    }
    if (part == 0 || part == 1)
        SpectrumOfAMillion(python);
    if (part == 0 || part == 3)
        FollowingSpectrum();
    if (part == 0 || part == 2)
        FilterOverTable(records, runs);
    return 0;
}
