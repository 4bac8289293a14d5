// Test helpers: a scratch folder per test, archives made by real tools, file helpers.
#pragma once

#include "Exceptions.h"
#include "ExpectRaises.h"
#include "ScratchDir.h"
#include "UnZip.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "out");
    }
    // Tests may take the write bits from the scratch folder; give them back so it can be removed.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // Runs a shell command inside the scratch folder; fails the test when it fails.
    void sh(const std::string& command) {
        const std::string full = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    // Runs a python program (the system interpreter, whose zipfile module we rely on) in the folder.
    void py(const std::string& program) {
        write("script.py", "import zipfile, struct, os, io, zlib\n" + program);
        sh("/usr/bin/python3 script.py");
    }
    void write(const std::string& rel, const std::string& content) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(dir / rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(dir / rel)); }
    std::string path(const std::string& rel) const { return (dir / rel).string(); }
    mode_t mode(const std::string& rel) const {
        struct stat st {};
        ::stat(path(rel).c_str(), &st);
        return st.st_mode & 07777;
    }
    // Reads and returns the bytes of a file, patches them and writes them back.
    template <class F>
    void patch(const std::string& rel, F f) {
        std::string data = read(rel);
        f(data);
        write(rel, data);
    }
    // Files in out/ other than the given ones: nothing else (no temporary leftovers) may appear.
    std::vector<std::string> listOut() const {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(dir / "out"))
            names.push_back(fs::relative(e.path(), dir / "out").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A component with the updater's settings aimed at out/.
    void setUpdaterSettings(TUnZip& u, const std::string& archive) {
        u.ZipName = path(archive);
        u.DestDir = path("out");
        u.RootDir = path("out");
        u.DoAll = true;
        u.RecreateDirs = false;
        u.RetainAttributes = true;
        u.OverwriteMode = TUZOverwriteMode::Always;
        u.OnHandleMessage = [this](TUnZip*, int id, const std::string& text, const std::string&, unsigned,
                                   int& ret) {
            messages.push_back(std::to_string(id) + " " + text);
            ret = mb::IdOk;
        };
        u.OnSkipReason = [this](TUnZip*, const std::string& name, const std::string& why) {
            skipped.push_back(fs::path(name).filename().string() + ": " + why);
        };
    }

    ScratchDir scratch{"unzip"};
    const fs::path dir = scratch.path();
    std::vector<std::string> messages;
    std::vector<std::string> skipped;
};
