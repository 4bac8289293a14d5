/*
 * Reads and writes the JSON form of a release record and the UTC times in it. ParseReleaseRecord
 * builds a TReleaseRecord field by field through small helpers. Each helper looks up a member,
 * checks its JSON kind and throws EReleaseRecordError naming that member on the first problem.
 * File paths must also stay inside the application folder. ReleaseRecordJson writes the same
 * members back, with the top-level ones indented and each file entry on its own line, and writes
 * "expires" in the Z form that ParseUtcTime accepts.
 */
#include "ReleaseRecord.h"

#include "PackageManifest.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

[[noreturn]] void invalid(const std::string& what) {
    throw EReleaseRecordError("The release record is not valid: " + what);
}

// An absent member throws "is missing", and members nobody asks for are ignored. A whole number
// means nlohmann's unsigned kind, so -1, 1.5 and "1" are all refused. Every other kind must match
// exactly.
const json& member(const json& object, const char* name, json::value_t type) {
    const auto it = object.find(name);
    if (it == object.end())
        invalid(std::string("\"") + name + "\" is missing");
    const bool numberWanted = type == json::value_t::number_unsigned;
    if (numberWanted ? !it->is_number_unsigned() : it->type() != type)
        invalid(std::string("\"") + name + "\" is not " +
                (numberWanted ? "a whole number" : "of the right kind"));
    return *it;
}

std::string text(const json& object, const char* name, bool mayBeEmpty = false) {
    std::string value = member(object, name, json::value_t::string).get<std::string>();
    if (value.empty() && !mayBeEmpty)
        invalid(std::string("\"") + name + "\" is empty");
    return value;
}

// nlohmann parses integers beyond uint64_t as floating point, so member refuses them instead of
// letting them wrap.
uint64_t number(const json& object, const char* name) {
    return member(object, name, json::value_t::number_unsigned).get<uint64_t>();
}

// Uppercase hex is refused, so a digest can be compared as a plain string with the lowercase
// output of Sha256Hex.
std::string digest(const json& object, const char* name) {
    std::string value = text(object, name);
    if (value.size() != 64 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        invalid(std::string("\"") + name + "\" is not 64 lowercase hexadecimal digits");
    return value;
}

// Relative, '/'-separated, no empty, "." or ".." part: a path that stays inside the folder.
bool plainRelativePath(const std::string& path) {
    // A leading '/', any backslash or any NUL is refused outright. Splitting on '/' then rejects
    // empty parts, which also catches "a//b" and a trailing '/'.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        // When slash is npos, substr takes the rest of the string as the last part. For example,
        // "lib/../x" fails on its second part.
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

std::optional<int64_t> ParseUtcTime(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM" / "-HH:MM"; 'd' marks a digit.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    // Reads count digits starting at position at in text. Callers check those characters are
    // digits before calling it.
    const auto digitsAt = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    if (text.size() < shape.size())
        return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return std::nullopt;
    std::tm tm{};
    tm.tm_year = digitsAt(0, 4) - 1900;
    tm.tm_mon = digitsAt(5, 2) - 1;
    tm.tm_mday = digitsAt(8, 2);
    tm.tm_hour = digitsAt(11, 2);
    tm.tm_min = digitsAt(14, 2);
    tm.tm_sec = digitsAt(17, 2);
    // Seconds may be 60 for a leap second, which timegm carries into the next minute.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // Everything after the first 19 characters is the zone: exactly "Z", or six characters made of
    // a sign, two digits, ':' and two digits. Trailing text, or a time with no zone at all, is
    // refused.
    const std::string_view zone = text.substr(shape.size());
    int64_t offset = 0;
    if (zone != "Z") {
        constexpr std::string_view zoneShape = "+dd:dd";
        if (zone.size() != zoneShape.size() || (zone[0] != '+' && zone[0] != '-'))
            return std::nullopt;
        for (size_t i = 1; i < zoneShape.size(); ++i)
            if (zoneShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(zone[i]))
                                    : zone[i] != zoneShape[i])
                return std::nullopt;
        // The zone's hour and minute digits sit at offsets 20 and 23 of the whole text.
        const int hours = digitsAt(shape.size() + 1, 2), minutes = digitsAt(shape.size() + 4, 2);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // A local time minus its offset is UTC. "2027-01-12T12:00:00+02:00" gives an offset of
        // 7200 and the instant 10:00:00Z, while "-05:30" adds 19800 seconds.
        offset = (zone[0] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    }
    // timegm reads tm as UTC, unlike mktime, so the host's time zone never enters the result.
    return static_cast<int64_t>(::timegm(&tm)) - offset;
}

// Always writes the Z form, and %04d pads small years. For example, 0 seconds becomes
// "1970-01-01T00:00:00Z".
std::string FormatUtcTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char out[64]; // room for any year the int fields can hold
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

TReleaseRecord ParseReleaseRecord(std::string_view text_) {
    json doc;
    // Parse errors from nlohmann become EReleaseRecordError carrying the library's message.
    try {
        doc = json::parse(text_.begin(), text_.end());
    } catch (const json::exception& e) {
        invalid("it is not JSON (" + std::string(e.what()) + ")");
    }
    if (!doc.is_object())
        invalid("it is not a JSON object");
    // format must be exactly the unsigned integer 1. Both 1.0 and "1" already fail inside member.
    if (number(doc, "format") != 1)
        invalid("\"format\" is not 1");
    TReleaseRecord record;
    record.AppId = text(doc, "app_id");
    record.Channel = text(doc, "channel");
    record.Version = text(doc, "version");
    // Only the success of ParsePackageVersion is used here, and the version string is stored
    // exactly as given.
    if (!ParsePackageVersion(record.Version))
        invalid("\"version\" \"" + record.Version + "\" is not dot-separated numbers");
    record.Sequence = number(doc, "sequence");
    const std::string expires = text(doc, "expires");
    const auto expiresAt = ParseUtcTime(expires);
    if (!expiresAt)
        invalid("\"expires\" \"" + expires + "\" is not a time such as 2027-01-12T12:00:00Z");
    record.Expires = *expiresAt;
    const json& package = member(doc, "package", json::value_t::object);
    record.PackageUrl = text(package, "url");
    record.PackageSize = number(package, "size");
    record.PackageSha256 = digest(package, "sha256");
    // Entries are kept in document order and each is checked on its own. Nothing here compares one
    // entry with another.
    for (const json& entry : member(doc, "files", json::value_t::array)) {
        if (!entry.is_object())
            invalid("a \"files\" item is not an object");
        TReleaseFile file;
        file.Path = text(entry, "path");
        if (!plainRelativePath(file.Path))
            invalid("the path \"" + file.Path + "\" does not stay inside the application folder");
        file.Size = number(entry, "size");
        file.Sha256 = digest(entry, "sha256");
        // Only the low 16 bits of mode and method are kept, so larger numbers are truncated rather
        // than refused. For example, 65536 + 493 is stored as 493.
        file.Mode = static_cast<uint32_t>(number(entry, "mode") & 0xFFFF);
        // link is optional, but when present it must be a non-empty string. So IsLink is true
        // exactly for the entries that carried one.
        if (entry.contains("link"))
            file.LinkTarget = text(entry, "link");
        file.EntryOffset = number(entry, "offset");
        file.HeaderSize = number(entry, "header");
        file.CompressedSize = number(entry, "compressed");
        file.Method = static_cast<uint32_t>(number(entry, "method") & 0xFFFF);
        record.Files.push_back(std::move(file));
    }
    return record;
}

std::string ReleaseRecordJson(const TReleaseRecord& record) {
    // In the order a reader looks for them (nlohmann::json would sort the keys).
    nlohmann::ordered_json doc = {
        {"format", 1},
        {"app_id", record.AppId},
        {"channel", record.Channel},
        {"version", record.Version},
        {"sequence", record.Sequence},
        {"expires", FormatUtcTime(record.Expires)},
        {"package",
         {{"url", record.PackageUrl}, {"size", record.PackageSize}, {"sha256", record.PackageSha256}}}};
    // The files one per line: a record of thousands of files stays readable and diffs well.
    std::string out = doc.dump(2);
    // dump(2) ends with the object's closing brace. Cutting from the last '}' and then dropping
    // the newline and indent before it leaves the text open just after the package object, ready
    // for a comma and the files member.
    out.erase(out.rfind('}'));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    out += ",\n  \"files\": [";
    for (size_t i = 0; i < record.Files.size(); ++i) {
        const TReleaseFile& f = record.Files[i];
        nlohmann::ordered_json item = {{"path", f.Path},
                                       {"size", f.Size},
                                       {"sha256", f.Sha256},
                                       {"mode", f.Mode},
                                       {"offset", f.EntryOffset},
                                       {"header", f.HeaderSize},
                                       {"compressed", f.CompressedSize},
                                       {"method", f.Method}};
        if (f.IsLink())
            item["link"] = f.LinkTarget;
        // Each entry is dumped compactly, so it stays on one line. link goes last and only for
        // links, matching the parser, which treats it as optional.
        out += (i == 0 ? "\n    " : ",\n    ") + item.dump();
    }
    // With no files the array closes on the same line, giving "files": []. Otherwise the bracket
    // gets its own indented line. Both forms end with a newline.
    out += record.Files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
