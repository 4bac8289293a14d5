// A private scratch folder per fuzzing process: the archive is written there and extracted below it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// One instance per fuzzing process, held as a function-local static, so every run overwrites the
// same archive inside the same folder.
struct FuzzSandbox {
    std::filesystem::path root;
    FuzzSandbox() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "unzip-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the template is a writable string; a
        // folder that cannot be made aborts the process.
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
    }
    ~FuzzSandbox() {
        std::error_code ec;
        // The error code keeps the destructor from throwing at exit.
        std::filesystem::remove_all(root, ec);
    }
    std::string writeArchive(const uint8_t* data, size_t size, const char* name) {
        const auto path = root / name;
        // trunc makes each run's archive replace the last one.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path.string();
    }
};
