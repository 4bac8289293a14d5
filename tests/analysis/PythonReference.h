// Reference values from NumPy/SciPy: a snippet of Python runs in /usr/bin/python3 (the interpreter
// Debian's python3-numpy and python3-scipy belong to) with the inputs as NumPy arrays `ins`, and
// the arrays it leaves in the list `outs` come back. Arrays travel as raw float64 files, so nothing
// is lost to decimal text.
#pragma once

#include "ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testref {

using Arrays = std::vector<std::vector<double>>;

// Whether NumPy and SciPy can be imported; tests skip with a message when not.
inline bool PythonScipyPresent() {
    static const bool present =
        std::system("/usr/bin/python3 -c 'import numpy, scipy.signal' >/dev/null 2>&1") == 0;
    return present;
}

#define SKIP_WITHOUT_SCIPY()                                                                                 \
    if (!testref::PythonScipyPresent())                                                                      \
    GTEST_SKIP() << "/usr/bin/python3 with NumPy and SciPy is needed for the reference values"

inline Arrays RunPython(const std::string& code, const Arrays& inputs) {
    ScratchDir dir("pyref");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::ofstream out(dir / ("in" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(inputs[i].data()),
                  static_cast<std::streamsize>(inputs[i].size() * sizeof(double)));
    }
    {
        std::ofstream script(dir / "ref.py");
        script << "import sys, os\nimport numpy as np\nimport scipy.signal as ss\nd = sys.argv[1]\n"
               << "ins = [np.fromfile(os.path.join(d, 'in%d.bin' % i), dtype='<f8') for i in range("
               << inputs.size() << ")]\nouts = []\n"
               << code << "\nfor i, a in enumerate(outs):\n"
               << "    np.asarray(a, dtype='<f8').ravel().tofile(os.path.join(d, 'out%d.bin' % i))\n"
               << "open(os.path.join(d, 'count'), 'w').write(str(len(outs)))\n";
    }
    const std::string cmd = "/usr/bin/python3 " + (dir / "ref.py").string() + " " + dir.path().string();
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "the reference script failed:\n" << code;
        return {};
    }
    int count = 0;
    std::ifstream(dir / "count") >> count;
    Arrays outs;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(dir / ("out" + std::to_string(i) + ".bin"), std::ios::binary | std::ios::ate);
        const auto bytes = static_cast<std::size_t>(in.tellg());
        std::vector<double> a(bytes / sizeof(double));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(a.data()), static_cast<std::streamsize>(bytes));
        outs.push_back(std::move(a));
    }
    return outs;
}

} // namespace testref
