// vdftool psd, filter and peaks as users run them, on files made by vdftool from-csv and by the
// demo maker; the numbers are checked against NumPy/SciPy reading the same CSV.
#include "PythonReference.h"
#include "ScratchDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

#ifdef VDFTOOL_PATH

namespace {

// Holds what a run of vdftool left behind: its exit status (-1 if it did not exit normally), and
// its standard output and standard error as text.
struct ToolRun {
    int Status;
    std::string Out, Err;
};

// Each test gets a fresh scratch folder through dir_, and every helper names its files inside it.
class AnalysisTool : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Reads the whole file in binary so CRLF line ends reach the checks unchanged. A missing file
    // reads as an empty string.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Output goes to out.txt and err.txt, which each run overwrites, so read("out.txt") right
    // after a run gives that run's output. std::system returns a wait status, which WIFEXITED and
    // WEXITSTATUS decode.
    ToolRun run(const std::string& args) const {
        const std::string cmd =
            std::string(VDFTOOL_PATH) + " " + args + " >" + path("out.txt") + " 2>" + path("err.txt");
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read("out.txt"), read("err.txt")};
    }
    // A CSV of Sec, AccXg, AccYg, AccZg (and a Temp column the filter leaves alone) from Python, and
    // its .vdf.
    void makeRecording(const std::string& pythonRows, const std::string& name) {
        // savetxt with %.17g writes each double so it reads back exactly. comments='' keeps a
        // leading '#' off the header, so vdftool and the checks see the same numbers.
        std::ofstream(path("make.py")) << "import numpy as np\n"
                                       << pythonRows << "\nnp.savetxt('" << path(name + ".csv")
                                       << "', np.c_[t, x, y, z, temp], delimiter=',', fmt='%.17g',"
                                          " header='Sec,AccXg,AccYg,AccZg,Temp', comments='')\n";
        ASSERT_EQ(std::system(("/usr/bin/python3 " + path("make.py")).c_str()), 0);
        ASSERT_EQ(run("from-csv " + path(name + ".csv") + " " + path(name + ".vdf")).Status, 0);
    }
    // Runs a check script over the named files; its output is the failure text (empty: passed).
    void check(const std::string& script) {
        std::ofstream(path("check.py"))
            << "import numpy as np, scipy.signal as ss\nd = '" << dir_.path().string() << "/'\n"
            << script << "\n";
        const std::string cmd = "/usr/bin/python3 " + path("check.py") + " >" + path("check.txt") + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(read("check.txt"), "");
    }

    ScratchDir dir_{"analysis-tool"};
};

// Six thousand samples at 1 kHz make 6 s. X is an 80 Hz sine with seeded noise, Y a step at 2.5 s,
// Z a 50-sample half-sine pulse from sample 3000 (3.0 s), and Temp a slow ramp.
const char* const kEvenRecording = R"(
fs = 1000.0
t = np.arange(6000) / fs
rng = np.random.default_rng(4)
x = 2 * np.sin(2 * np.pi * 80 * t) + 0.1 * rng.standard_normal(t.size)
y = np.where(t > 2.5, 1.0, -0.5)
z = np.zeros(t.size); z[3000:3050] = 5 * np.sin(np.pi * np.arange(50) / 50)
temp = 20 + t / 100
)";

} // namespace

TEST_F(AnalysisTool, PsdOfEachAxisAndOfTheMagnitudeMatchesScipyWelch) {
    SKIP_WITHOUT_SCIPY();
    makeRecording(kEvenRecording, "even");
    for (const char* axis : {"X", "Y", "Z", "A"}) {
        SCOPED_TRACE(axis);
        const ToolRun r =
            run(std::string("psd --axis ") + axis + " --from 0.5 --to 4.5 --segment 500 " + path("even.vdf"));
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        // rfind at position 0 is a starts-with test, so the output must begin with this header and
        // a CRLF.
        EXPECT_EQ(r.Out.rfind("Hz,g2_per_Hz\r\n", 0), 0u);
        std::ofstream(path(std::string("psd-") + axis + ".csv")) << r.Out;
    }
    // Relative error is taken against the larger of |p| and 1e-9 of the largest power, so
    // near-empty bins cannot inflate a tiny difference. Frequencies must agree to 1e-9 Hz and
    // powers to 1e-6.
    check(R"(
rec = np.loadtxt(d + 'even.csv', delimiter=',', skiprows=1)
keep = (rec[:, 0] >= 0.5) & (rec[:, 0] <= 4.5)
cols = {'X': rec[keep, 1], 'Y': rec[keep, 2], 'Z': rec[keep, 3]}
cols['A'] = np.sqrt(cols['X'] ** 2 + cols['Y'] ** 2 + cols['Z'] ** 2)
for axis, x in cols.items():
    f, p = ss.welch(x, fs=1000.0, nperseg=500)
    got = np.loadtxt(d + 'psd-%s.csv' % axis, delimiter=',', skiprows=1)
    if got.shape != (len(f), 2):
        print(axis, 'shape', got.shape)
        continue
    err = np.abs(got[:, 1] - p) / np.maximum(np.abs(p), 1e-9 * np.abs(p).max())
    if np.abs(got[:, 0] - f).max() > 1e-9 or err.max() > 1e-6:
        print(axis, 'differs by', err.max())
)");
}

TEST_F(AnalysisTool, FilterWritesFilteredAxesAndLeavesTheRestAlone) {
    SKIP_WITHOUT_SCIPY();
    makeRecording(kEvenRecording, "even");
    struct Case {
        const char* Args;
        const char* Python; // (b, a) or the name of the CFC reference
    };
    const Case cases[] = {
        {"--lowpass 50", "ss.butter(4, 50, 'lowpass', fs=fs)"},
        {"--highpass 10 --order 2", "ss.butter(2, 10, 'highpass', fs=fs)"},
        {"--bandpass 60,120 --order 3", "ss.butter(3, [60, 120], 'bandpass', fs=fs)"},
    };
    std::ostringstream script;
    script << "rec = np.loadtxt(d + 'even.csv', delimiter=',', skiprows=1)\nfs = 1000.0\n";
    // Each case filters even.vdf into f<i>.vdf, dumps it to f<i>.csv and adds its own lines to one
    // script, so a single Python run checks all three cases.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string name = "f";
        name += std::to_string(i);
        const std::string out = path(name + ".vdf");
        std::ostringstream args;
        args << "filter " << cases[i].Args << " " << path("even.vdf") << " " << out;
        const ToolRun r = run(args.str());
        ASSERT_EQ(r.Status, 0) << r.Err;
        // dump prints the filtered recording as CSV into out.txt, which the next line copies
        // before any other run overwrites it.
        ASSERT_EQ(run("dump " + out).Status, 0);
        std::ofstream(path(name + ".csv")) << read("out.txt");
        // Sec and Temp (columns 0 and 4) must come back bit for bit. Each axis must lie within
        // 1e-9 of SciPy's forward-backward filtfilt using the same Butterworth design.
        script << "b, a = " << cases[i].Python << "\ngot = np.loadtxt(d + 'f" << i
               << ".csv', delimiter=',', skiprows=1)\n"
               << "if not np.array_equal(got[:, [0, 4]], rec[:, [0, 4]]): print('" << cases[i].Args
               << " changed Sec or Temp')\n"
               << "for c in (1, 2, 3):\n"
               << "    e = np.abs(got[:, c] - ss.filtfilt(b, a, rec[:, c])).max()\n"
               << "    if e > 1e-9: print('" << cases[i].Args << "', c, e)\n";
    }
    check(script.str());
}

TEST_F(AnalysisTool, UnevenTimesAreResampledAndSaidSo) {
    // There are 3000 steps, each drawn between 0.8 and 1.2 ms, so the mean rate is near 1 kHz but
    // the steps are uneven.
    makeRecording(R"(
rng = np.random.default_rng(8)
t = np.cumsum(rng.uniform(0.0008, 0.0012, 3000))
x = np.sin(2 * np.pi * 100 * t); y = x; z = x; temp = t
)",
                  "uneven");
    // This test skips no SciPy check because it checks its result here in C++.
    const ToolRun r = run("psd --axis X --segment 200 " + path("uneven.vdf"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("vdftool: the time steps are uneven; resampled to "), std::string::npos) << r.Err;
    // The line stays at 100 Hz.
    std::istringstream rows(r.Out);
    std::string line;
    std::getline(rows, line);
    double bestHz = 0, best = -1, hz = 0, p = 0;
    char comma = 0;
    // Each row is read as hz, then a comma into a char, then the power. The loop stops at the end
    // or at the first row that does not parse, and keeps the frequency with the largest power.
    while (rows >> hz >> comma >> p)
        if (p > best)
            best = p, bestHz = hz;
    // With 200-sample segments at a rate near 1 kHz, the bins are about 1000 / 200 = 5 Hz apart,
    // so 5.1 Hz lets the peak land one bin away from 100 Hz.
    EXPECT_NEAR(bestHz, 100, 5.1);
}

TEST_F(AnalysisTool, ErrorsNameTheirCause) {
    // This recording has 100 samples at 100 Hz, so its last time is 0.99 s and half its rate is 50
    // Hz. That is why --from 5, --lowpass 60 and CFC 60 fail below.
    makeRecording("t = np.arange(100) / 100.0\nx = y = z = temp = t", "slow");
    struct Case {
        std::string Args;
        const char* Error;
    };
    const std::string in = path("slow.vdf"), out = path("o.vdf");
    const Case cases[] = {
        {"psd " + in, "vdftool: psd needs --axis X, Y, Z or A\n"},
        {"psd --axis W " + in, "vdftool: 'W' is not an axis for --axis (X, Y, Z or A)\n"},
        {"psd --axis X --segment 1 " + in, "vdftool: --segment must be at least 2\n"},
        {"psd --axis X --from 5 " + in, "vdftool: Fewer than two samples lie in the time range\n"},
        {"filter --lowpass 60 " + in + " " + out,
         "vdftool: A filter corner of 60 Hz must lie between 0 and 50 Hz, half the sample rate\n"},
        {"filter --cfc 60 " + in + " " + out,
         "vdftool: CFC 60 needs a sample rate above 250 Hz (at least 600 Hz is recommended)\n"},
        {"filter --cfc 61 " + in + " " + out, "vdftool: --cfc must be 60, 180, 600 or 1000\n"},
        {"filter --lowpass 10 --highpass 5 " + in + " " + out,
         "vdftool: filter needs exactly one of --lowpass, --highpass, --bandpass and --cfc\n"},
        {"filter --bandpass 10 " + in + " " + out, "vdftool: --bandpass needs LO,HI\n"},
        {"peaks --threshold x " + in, "vdftool: 'x' is not a number for --threshold\n"},
        {"peaks --limit 3 " + in, "vdftool: Unknown option --limit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun r = run(c.Args);
        // Every refusal must exit with status 1 and print exactly the expected line on standard
        // error.
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, c.Error);
    }
    // out is the target of every filter case above, so none of them may have created it.
    EXPECT_FALSE(std::ifstream(out).good()); // a refused filter writes nothing
}

TEST_F(AnalysisTool, PeaksOfTheDemoRecording) {
    SKIP_WITHOUT_SCIPY();
    // The demo maker writes demo.csv beside demo.vdf; the reference reads the CSV.
    const std::string maker = std::string(ONDEXA_SOURCE_DIR) + "/scripts/make-demo.sh";
    // command -v exits non-zero when ffmpeg is not on the path, and the test is then skipped
    // rather than failed.
    if (std::system("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg is needed by the demo maker";
    // VDFTOOL_PATH sits between string literals, so the three join into one literal at compile
    // time.
    ASSERT_EQ(std::system((maker + " --vdftool " VDFTOOL_PATH " " + path("demo") + " >/dev/null").c_str()),
              0);
    const ToolRun r = run("peaks --threshold 1.5 " + path("demo/demo.vdf"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::ofstream(path("peaks.csv")) << r.Out;
    // The reference first lists each axis's largest magnitude. It then lists, for each run of
    // samples above 1.5 in magnitude, the sample of largest magnitude, comparing time and value
    // exactly as floats. Z must show at least 29 peaks, each within 0.05 s of 0.37 s past a whole
    // second.
    check(R"(
import csv
rec = np.loadtxt(d + 'demo/demo.csv', delimiter=',', skiprows=1)
t = rec[:, 0]
cols = {'X': rec[:, 1], 'Y': rec[:, 2], 'Z': rec[:, 3]}
cols['A'] = np.sqrt(cols['X'] ** 2 + cols['Y'] ** 2 + cols['Z'] ** 2)
want = [['Axis', 'Kind', 'Sec', 'g']]
for axis, v in cols.items():
    i = int(np.argmax(np.abs(v)))
    want.append([axis, 'largest', t[i], v[i]])
for axis, v in cols.items():
    above = np.abs(v) > 1.5
    # Runs of samples above the threshold: each gives its largest magnitude (the first on a tie).
    starts = np.flatnonzero(above & ~np.r_[False, above[:-1]])
    ends = np.flatnonzero(above & ~np.r_[above[1:], False]) + 1
    for s, e in zip(starts, ends):
        i = s + int(np.argmax(np.abs(v[s:e])))
        want.append([axis, 'peak', t[i], v[i]])
got = list(csv.reader(open(d + 'peaks.csv', newline='')))
if len(got) != len(want):
    print('rows', len(got), 'expected', len(want))
for g, w in zip(got[1:], want[1:]):
    if g[:2] != w[:2] or float(g[2]) != w[2] or float(g[3]) != w[3]:
        print('got', g, 'expected', w)
# The demo's hits: one per second at 0.37 s past it, strongest on Z.
z = [float(g[2]) for g in got if g[0] == 'Z' and g[1] == 'peak']
if len(z) < 29 or any(abs((s - 0.37) - round(s - 0.37)) > 0.05 for s in z):
    print('Z peaks not at the landings', z[:5])
)");
}

#endif // VDFTOOL_PATH
