// patchwell-pack: the publisher's packing tool. From a release folder it builds a tree package with
// its manifest and, in the publication form, everything a server serves for the release: the package,
// its signature, the descriptor and the signed release record.
#include "PackageBuilder.h"
#include "PackageManifest.h"
#include "PackageSignature.h"
#include "PosixIo.h"
#include "ReleaseEnvelope.h"
#include "Sha256.h"
#include "StandardOptions.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: patchwell-pack --version VERSION [--remove PATH]... [--key KEYFILE] FOLDER PACKAGE\n"
    "       patchwell-pack --version VERSION --key KEYFILE --app-id ID [--channel CHANNEL]\n"
    "                      [--expires WHEN] [--sequence N] [--notes FILE] [--remove PATH]...\n"
    "                      --url-base URL RELEASE_DIR OUT_DIR\n"
    "\n"
    "Every file below the folder is stored under its path relative to it (deflated), every folder as\n"
    "a folder entry, every symbolic link as a link entry holding its link text (a link must be\n"
    "relative and stay inside the folder). The manifest .patchwell/manifest.json says format 1, the\n"
    "VERSION, layout \"tree\" and the --remove paths (files the new version no longer ships).\n"
    "\n"
    "The first form writes PACKAGE, and with --key its signature PACKAGE.sig.\n"
    "The second form writes into OUT_DIR, ready to serve as they are:\n"
    "  <ID>-<VERSION>.zip and .zip.sig   the package and its signature\n"
    "  update.txt                        the descriptor: the package line, then the notes of FILE\n"
    "  update.txt.release                the release record, signed with KEYFILE (and carrying\n"
    "                                    KEYFILE.chain, see patchwell-sign rotate)\n"
    "URL is where OUT_DIR will be served (the package's address is URL/<ID>-<VERSION>.zip). CHANNEL\n"
    "defaults to \"stable\"; WHEN is an ISO 8601 time (2027-01-12T12:00:00Z) or a duration from now\n"
    "(30d, 12h, 90m, 2w; default 30d); N defaults to the publication time in seconds since 1970.\n"
    "--sign-tool PATH is accepted for older scripts and not needed: the tool signs by itself.\n"
    "\n"
    "Exit status 0 on success, 1 with a message on standard error otherwise.\n";

// Thrown for the tool's own errors; main prints what() of this or of any other std::exception and
// exits with 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts channel and expires at their documented defaults; an unset sequence later means the
// publication time.
struct Options {
    std::string version, key, appId, channel = "stable", expires = "30d", notes, urlBase;
    std::optional<uint64_t> sequence;
    std::vector<std::string> remove;
    std::vector<std::string> positional;
};

// Allows at most 19 digits so the number fits a uint64_t: the largest, 9999999999999999999, is
// below 2^64.
bool digitsOnly(const std::string& text) {
    return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Accepts a relative '/'-separated path whose parts are all real names, such as "lib/old.so".
// "a//b", "a/", "./x" and "../x" fail on an empty, "." or ".." part, and anything whose first part
// is one of the updater's own top-level names fails too.
std::string checkRemoval(const std::string& path) {
    bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string::npos;
    size_t start = 0;
    std::string first;
    while (!bad) {
        const size_t slash = path.find('/', start);
        // When no '/' is left, slash is npos and the part runs to the end of the path.
        const std::string part = path.substr(start, slash - start);
        if (first.empty())
            first = part;
        bad = part.empty() || part == "." || part == "..";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (bad || first == ".patchwell" || first == ".patchwell-backup" || first == ".patchwell-backup.done")
        throw Failure("--remove '" + path + "' is not a path inside the application folder");
    return path;
}

// Options may come in any order and mix with the two positional arguments. Each value option
// consumes the next argument, --sign-tool's value is read and dropped, and a lone "-" counts as a
// positional argument.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value so the loop does not read it again as an argument.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw Failure(arg + " needs a value (see --help)");
            return argv[++i];
        };
        if (arg == "--version")
            o.version = value();
        else if (arg == "--remove")
            o.remove.push_back(checkRemoval(value()));
        else if (arg == "--key")
            o.key = value();
        else if (arg == "--sign-tool")
            value();
        else if (arg == "--app-id")
            o.appId = value();
        else if (arg == "--channel")
            o.channel = value();
        else if (arg == "--expires")
            o.expires = value();
        else if (arg == "--sequence") {
            const std::string n = value();
            if (!digitsOnly(n))
                throw Failure("--sequence " + n + " is not a whole number");
            // digitsOnly has already limited the text to 19 digits, so stoull neither throws nor
            // overflows.
            o.sequence = std::stoull(n);
        } else if (arg == "--notes")
            o.notes = value();
        else if (arg == "--url-base")
            o.urlBase = value();
        else if (arg.size() > 1 && arg[0] == '-')
            throw Failure("unknown option " + arg + " (see --help)");
        else
            o.positional.push_back(arg);
    }
    if (o.version.empty())
        throw Failure("--version is required (see --help)");
    if (!ParsePackageVersion(o.version))
        throw Failure("version '" + o.version + "' is not dot-separated numbers");
    if (o.positional.size() != 2)
        throw Failure("a folder and a package (or an output folder) are needed (see --help)");
    // Either --app-id or --url-base selects the publication form, which then requires all three of
    // --app-id, --url-base and --key.
    const bool publication = !o.appId.empty() || !o.urlBase.empty();
    if (publication && (o.appId.empty() || o.urlBase.empty() || o.key.empty()))
        throw Failure("--app-id, --url-base and --key go together (see --help)");
    if (o.channel.empty())
        throw Failure("--channel is empty");
    return o;
}

// An ISO 8601 time is taken as given. Otherwise the text is a count with a unit: with now =
// 1000000, "30d" gives 1000000 + 30 × 86400 = 3592000, and "90m" adds 5400.
int64_t expiryFrom(const std::string& when, int64_t now) {
    if (const auto at = ParseUtcTime(when))
        return *at;
    // The unit is the last character and the count is everything before it; an unknown unit falls
    // through to the error.
    const std::string digits = when.substr(0, when.size() - 1);
    if (when.size() >= 2 && digitsOnly(digits)) {
        const int64_t n = std::stoll(digits);
        switch (when.back()) {
        case 'w':
            return now + n * 7 * 86400;
        case 'd':
            return now + n * 86400;
        case 'h':
            return now + n * 3600;
        case 'm':
            return now + n * 60;
        case 's':
            return now + n;
        }
    }
    throw Failure("--expires " + when +
                  " is neither a time such as 2027-01-12T12:00:00Z nor a duration such as 30d");
}

// Reads the file's bytes unchanged.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside and renamed into place, so a served file is never half written.
void publish(const fs::path& path, const std::string& bytes) {
    // A .tmp left by an earlier run is removed first, since O_EXCL refuses an existing file.
    const fs::path temp = path.string() + ".tmp";
    ::unlink(temp.c_str());
    const posixio::UniqueFd fd = posixio::openFd(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    // The fsync comes before the rename, so the final name only ever points at bytes already
    // written; any failing step reports the errno it left.
    if (!fd || !posixio::writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0)
        throw Failure("cannot write " + path.string() + ": " + std::strerror(errno));
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Refuses both a file that PEM cannot read and a key of any type other than Ed25519.
Pkey readPrivateKey(const std::string& keyFile) {
    const std::string pem = readWhole(keyFile);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // A failed BIO allocation ends in the same "does not hold" error as an unreadable key.
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw Failure(keyFile + " does not hold an Ed25519 private key");
    return key;
}

// Signs the whole package file and publishes PACKAGE.sig as one base64 line.
void signPackage(EVP_PKEY* key, const fs::path& package) {
    int readError = 0;
    const auto signature = SignPackageFile(package, key, readError);
    // readError is nonzero only when reading the package failed, and then its reason is appended.
    if (!signature)
        throw Failure("cannot sign " + package.string() +
                      (readError ? std::string(": ") + std::strerror(readError) : ""));
    publish(package.string() + ".sig", EncodeSignatureBase64(*signature) + "\n");
}

// For VERSION 2.1 with no --remove, the text has "format", "version" and "layout" in that order,
// indented by two, plus a final newline; "remove" is added only when paths were given.
std::string manifestJson(const Options& o) {
    nlohmann::ordered_json manifest = {{"format", 1}, {"version", o.version}, {"layout", "tree"}};
    if (!o.remove.empty())
        manifest["remove"] = o.remove;
    return manifest.dump(2) + "\n";
}

// The package beside its final name, renamed into place once whole.
PackageBuildResult buildInto(const std::string& folder, const fs::path& package, const Options& o) {
    struct stat st {};
    // Checked first, so a missing folder fails with a plain message before any file is made.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure(folder + " is not a folder");
    const fs::path temp = package.string() + ".part";
    // Any failure, including the rename, removes the .part file and passes the error on.
    try {
        // hardware_concurrency may return 0; the builder then still uses one worker.
        PackageBuildResult result =
            BuildPackage(folder, manifestJson(o), temp, std::thread::hardware_concurrency());
        if (::rename(temp.c_str(), package.c_str()) != 0)
            throw Failure("cannot write " + package.string() + ": " + std::strerror(errno));
        return result;
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// Builds and signs the package first, then writes update.txt, and writes the signed release record
// last. The record names the package's URL, size and SHA-256, so it appears only after the package
// it describes is in place.
void publication(const Options& o) {
    const fs::path out = o.positional[1];
    std::error_code ec;
    // An error here is not reported; if the folder is missing, the first write into it fails with
    // its own message.
    fs::create_directories(out, ec);
    const Pkey key = readPrivateKey(o.key);
    std::vector<TKeyRotation> chain;
    // The key's .chain file is optional; when present, it is parsed and sealed into the record.
    if (::access((o.key + ".chain").c_str(), F_OK) == 0)
        chain = ParseRotationLines(readWhole(o.key + ".chain"));
    const std::string notes = o.notes.empty() ? std::string() : readWhole(o.notes);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    TReleaseRecord record;
    record.AppId = o.appId;
    record.Channel = o.channel;
    record.Version = o.version;
    // Without --sequence, the sequence is the publication time in seconds.
    record.Sequence = o.sequence ? *o.sequence : static_cast<uint64_t>(now);
    record.Expires = expiryFrom(o.expires, now);

    const std::string name = o.appId + "-" + o.version + ".zip";
    // The name becomes both a file in OUT_DIR and the last part of the URL, so a '/' in it is
    // refused.
    if (name.find('/') != std::string::npos)
        throw Failure("--app-id " + o.appId + " holds a '/'");
    const fs::path package = out / name;
    // Only the file records are kept, for the release record.
    record.Files = buildInto(o.positional[0], package, o).Files;
    signPackage(key.get(), package);
    // Size and SHA-256 are read back from the finished file, exactly as it will be served.
    const auto digest = DigestFile(package);
    if (!digest)
        throw Failure("cannot read " + package.string() + ": " + std::strerror(errno));
    // Joins with exactly one '/': a base of "x" or "x/" both give "x/<name>". parse guarantees the
    // base is not empty.
    record.PackageUrl = o.urlBase + (o.urlBase.back() == '/' ? "" : "/") + name;
    record.PackageSize = digest->Size;
    record.PackageSha256 = digest->Sha256Hex;

    // The package line ends in CR LF, and the notes follow unchanged.
    publish(out / "update.txt", "package=" + record.PackageUrl + "\r\n" + notes);
    publish(out / "update.txt.release", SealRelease(ReleaseRecordJson(record), key.get(), chain));
}

} // namespace

int main(int argc, char** argv) {
    // "--version" alone names the tool's own version; followed by a value it is the package's.
    if (argc == 2 && AnswerStandardOption(argc, argv, "patchwell-pack", kUsage))
        return 0;
    try {
        const Options o = parse(argc, argv);
        // parse has ensured that --app-id comes with --url-base and --key, so --app-id alone picks
        // the publication form.
        if (!o.appId.empty()) {
            publication(o);
        } else {
            // In the first form, positional[1] is the package path itself, and a signature is
            // written only with --key.
            buildInto(o.positional[0], o.positional[1], o);
            if (!o.key.empty())
                signPackage(readPrivateKey(o.key).get(), o.positional[1]);
        }
    } catch (const std::exception& e) {
        std::cerr << "patchwell-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
