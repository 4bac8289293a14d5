/*
 * Reads and writes the backup journal, a line-based text. It holds a header line, an F line naming
 * a folder by device and inode, then H lines naming held entries and C or K lines naming paths.
 * JournalHeaderLines, JournalRecordLine and JournalHeldLine produce the lines that
 * ParseUpdateJournal reads back. Paths are percent-escaped so each record fits on one line, and
 * every parsed path must pass IsSafeJournalPath.
 */
#include "UpdateJournal.h"

#include "UpdateTransaction.h"

#include <charconv>

namespace {

constexpr std::string_view kHeader = "patchwell-backup-journal 1";

// Only '%', LF and CR are escaped, as %25, %0A and %0D. Escaping '%' itself keeps a real "%0A" in
// a name apart from an escaped newline.
std::string escapePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

bool unescapePath(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Only these three uppercase codes are accepted. Any other code, a lowercase one, or a '%'
        // too near the end to hold two characters makes the whole path invalid.
        const std::string_view code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return false;
        i += 2;
    }
    return true;
}

// A decimal number of digits only, within T's range.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    // Refusing anything but digits first keeps out signs and spaces, which from_chars would
    // otherwise treat in its own way. from_chars then rejects values beyond T's range.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

// Unlike the release record's path check, backslashes pass here. A leading '/' gives an empty
// first part and fails. Only the first part is checked against backup names.
bool IsSafeJournalPath(std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos)
        return false;
    bool first = true;
    while (true) {
        const size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (part.empty() || part == "." || part == ".." ||
            (first && UpdateTransaction::IsBackupName(std::string(part))))
            return false;
        first = false;
        if (slash == std::string_view::npos)
            return true;
        relative.remove_prefix(slash + 1);
    }
}

std::optional<UpdateJournal> ParseUpdateJournal(std::string_view text) {
    UpdateJournal journal;
    size_t pos = 0;
    for (int lineNumber = 0;; ++lineNumber) {
        // Only lines ended by '\n' are read, so a last line without one is skipped. Text with no
        // complete line returns an empty journal without its header being checked.
        const size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            break;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (lineNumber == 0) {
            if (line != kHeader)
                return std::nullopt;
            continue;
        }
        if (lineNumber == 1) {
            // F <device> <inode>
            JournalFolder folder;
            const size_t blank = line.find(' ', 2);
            // The device and inode must be digits only, separated by a single blank. An extra
            // blank makes the inode part fail parseNumber.
            if (line.size() < 5 || line.compare(0, 2, "F ") != 0 || blank == std::string_view::npos ||
                !parseNumber(line.substr(2, blank - 2), folder.device) ||
                !parseNumber(line.substr(blank + 1), folder.inode))
                return std::nullopt;
            journal.folder = folder;
            continue;
        }
        // H names are stored without unescaping. UpdateTransaction::HeldNumber must give a
        // non-negative number for each of them.
        if (line.size() > 2 && line.compare(0, 2, "H ") == 0) {
            const std::string name(line.substr(2));
            if (UpdateTransaction::HeldNumber(name) < 0)
                return std::nullopt;
            journal.held.push_back(name);
            continue;
        }
        JournalRecord r;
        bool ok = false;
        if (line.size() > 2 && line.compare(0, 2, "C ") == 0) {
            r.created = true;
            ok = unescapePath(line.substr(2), r.relative);
        } else if (line.size() > 2 && line.compare(0, 2, "K ") == 0) {
            const size_t blank = line.find(' ', 2);
            // The K index may have at most nine digits, since blank - 2 counts the characters
            // before the blank.
            ok = blank != std::string_view::npos && blank - 2 < 10 &&
                 parseNumber(line.substr(2, blank - 2), r.index) &&
                 unescapePath(line.substr(blank + 1), r.relative);
        }
        // Any other kind of line, an empty one included, leaves ok false and rejects the whole
        // journal.
        if (!ok || !IsSafeJournalPath(r.relative))
            return std::nullopt;
        journal.records.push_back(std::move(r));
    }
    return journal;
}

// Writes both the header and the F line, the two lines the parser expects first.
std::string JournalHeaderLines(const JournalFolder& folder) {
    return std::string(kHeader) + "\nF " + std::to_string(folder.device) + " " +
           std::to_string(folder.inode) + "\n";
}

std::string JournalRecordLine(const JournalRecord& r) {
    if (r.created)
        return "C " + escapePath(r.relative) + "\n";
    return "K " + std::to_string(r.index) + " " + escapePath(r.relative) + "\n";
}

// The name is written without escaping, which is how the parser reads it back.
std::string JournalHeldLine(const std::string& name) {
    return "H " + name + "\n";
}
