// Fill and first draw of a 1600 x 262 chart from a table of N records (Sec, AccXg, AccYg, AccZg),
// offscreen, in one run:
//   (a) the chart window's three table-reading series (bound, sources set, refreshed, drawn);
//   (b) three stock QCPGraphs filled from the same table and drawn.
// Prints the time and the added resident memory of each, their ratios, and the time of a cursor move.
// Usage: chart_bench [--records N] [--no-stock]   (default 10,000,000 records; run with
// QT_QPA_PLATFORM=offscreen). --no-stock leaves out (b), whose copies of the points need several GB
// at 100 million records.
#include "MemTable.h"
#include "TableSeries.h"
#include "VibrationChart.h"
#include "ViewWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void MakeTable(TMemTable& table, long records) {
    table.Name = "MemTab";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    TField& sec = table.FieldNamed("Sec");
    TField& x = table.FieldNamed("AccXg");
    TField& y = table.FieldNamed("AccYg");
    TField& z = table.FieldNamed("AccZg");
    for (long i = 0; i < records; ++i) {
        const double t = i * 0.001;
        table.AppendRecord();
        table.SetValueAsFloat(sec, t);
        table.SetValueAsFloat(x, std::sin(t * 7.0) * 2.0);
        table.SetValueAsFloat(y, std::cos(t * 3.0) * 1.5 + ((i % 997) == 0 ? 1.0 : 0.0));
        table.SetValueAsFloat(z, std::sin(t * 0.5) - 0.5);
    }
}

struct TResult {
    double Ms = 0;
    double CpuMs = 0;
    long KiB = 0;
};

// CPU time of this thread: on a busy machine it shows the work apart from the waiting.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Opt-in views over the same chart: an exact (fractional) cursor update in the whole-recording view,
// and the redraw of a +/-5 s window that follows the cursor (about 10,000 samples a series at 1 kHz).
struct TViewFigures {
    double ExactCursorUs = 0;
    double FollowRedrawMs = 0;
    double FollowRedrawCpuMs = 0;
    bool FollowDrawsLines = false;
};

TResult RunTableSeries(TMemTable& table, double& cursorMoveUs, TViewFigures& views) {
    // The window itself is made and shown first: only the fill and the draw are measured.
    auto* frm = new TVibrationChartFrm;
    frm->resize(1600, 262);
    frm->show();
    frm->DBChart2->replot();
    malloc_trim(0);
    const long before = ResidentKiB();
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = ThreadCpuMs();
    static const char* const ys[] = {"accxg", "accyg", "acczg"};
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
        frm->Series(i)->SetDataSource(&table);
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i) {
        frm->Series(i)->SetXValueSource("Sec");
        frm->Series(i)->SetYValueSource(ys[i]);
    }
    frm->RefreshChart();
    TResult r;
    r.Ms = clock.nsecsElapsed() / 1e6;
    r.CpuMs = ThreadCpuMs() - cpu0;
    r.KiB = ResidentKiB() - before;

    // Cursor moves: each to a new value, so each redraws the cursor's layer.
    constexpr int moves = 2000;
    clock.restart();
    for (int i = 0; i < moves; ++i)
        frm->SetCursorX(1.0 + i * 0.37);
    cursorMoveUs = clock.nsecsElapsed() / 1e3 / moves;

    frm->SetExactCursor(true);
    const double last = (table.VisibleRecordCount() - 1) * 0.001;
    clock.restart();
    for (int i = 0; i < moves; ++i)
        frm->SetCursorX(last * (i + 0.5) / moves + 0.0137);
    views.ExactCursorUs = clock.nsecsElapsed() / 1e3 / moves;

    frm->FollowCursor(5);
    constexpr int redraws = 50;
    const double followCpu0 = ThreadCpuMs();
    clock.restart();
    for (int i = 0; i < redraws; ++i)
        frm->SetCursorX(last * (i + 0.5) / redraws + 0.37);
    views.FollowRedrawMs = clock.nsecsElapsed() / 1e6 / redraws;
    views.FollowRedrawCpuMs = (ThreadCpuMs() - followCpu0) / redraws;
    const auto shown = frm->Series(0)->Index().PointsBetween(frm->DBChart2->xAxis->range().lower,
                                                             frm->DBChart2->xAxis->range().upper);
    views.FollowDrawsLines = DrawsAsLines(shown.Count(), frm->DBChart2->axisRect()->width());
    delete frm;
    return r;
}

TResult RunStockGraphs(TMemTable& table) {
    auto* plot = new QCustomPlot;
    plot->resize(1600, 262);
    plot->show();
    plot->replot();
    malloc_trim(0);
    const long before = ResidentKiB();
    QElapsedTimer clock;
    clock.start();
    const std::size_t n = static_cast<std::size_t>(table.VisibleRecordCount());
    const TField& sec = table.FieldNamed("Sec");
    for (const char* name : {"accxg", "accyg", "acczg"}) {
        const TField& f = table.FieldNamed(name);
        QVector<double> keys(static_cast<qsizetype>(n)), values(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i) {
            keys[static_cast<qsizetype>(i)] = table.FloatAt(sec, i);
            values[static_cast<qsizetype>(i)] = table.FloatAt(f, i);
        }
        // Declared sorted, the stock graph's fastest fill.
        plot->addGraph()->setData(keys, values, true);
    }
    plot->xAxis->rescale();
    plot->yAxis->setRange(-3, 3);
    plot->replot();
    TResult r;
    r.Ms = clock.nsecsElapsed() / 1e6;
    r.KiB = ResidentKiB() - before;
    delete plot;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    long records = 10'000'000L;
    bool stock = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::atol(argv[++i]);
        } else if (arg == "--no-stock") {
            stock = false;
        } else if (!arg.empty() && arg[0] != '-') {
            records = std::atol(arg.c_str()); // the count alone, as before
        } else {
            std::fprintf(stderr, "usage: chart_bench [--records N] [--no-stock]\n");
            return 2;
        }
    }
    if (records <= 0) {
        std::fprintf(stderr, "chart_bench: the record count must be positive\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    TMemTable table;
    MakeTable(table, records);
    std::printf("table: %ld records x 4 float fields, built in %.0f ms\n", records,
                clock.nsecsElapsed() / 1e6);

    double cursorUs = 0;
    TViewFigures views;
    const TResult a = RunTableSeries(table, cursorUs, views);
    std::printf("(a) table series : fill + first render %9.1f ms, added RSS %9ld KiB (CPU %.1f ms)\n", a.Ms,
                a.KiB, a.CpuMs);
    if (stock) {
        const TResult b = RunStockGraphs(table);
        std::printf("(b) stock graphs : fill + first render %9.1f ms, added RSS %9ld KiB\n", b.Ms, b.KiB);
        std::printf("speed ratio (b/a) %.1fx, memory ratio (b/a) %.1fx\n", b.Ms / a.Ms,
                    static_cast<double>(b.KiB) / std::max(1L, a.KiB));
    }
    std::printf("cursor move: %.1f us\n", cursorUs);
    std::printf("exact cursor move: %.1f us\n", views.ExactCursorUs);
    std::printf("follow view (+/-5 s) redraw: %.2f ms (CPU %.2f ms, %s)\n", views.FollowRedrawMs,
                views.FollowRedrawCpuMs, views.FollowDrawsLines ? "samples as lines" : "envelope");
    return 0;
}
