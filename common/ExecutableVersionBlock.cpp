#include "ExecutableVersionBlock.h"

#include "VersionInfoBlock.h"

#include <algorithm>
#include <array>
#include <span>

namespace versioninfo {
namespace {

// A block's wLength is 16-bit, so nothing past this is ever part of it.
constexpr uint64_t kMaxBlockSize = 0xFFFF;

// Reads little- or big-endian integers at absolute offsets; the first failed read sets ok to false
// and every later read returns 0, so a parser reads its fields and checks once.
class FieldReader {
public:
    FieldReader(const ByteSource& source, bool bigEndian = false) : m_source(source), m_big(bigEndian) {}

    uint64_t Unsigned(uint64_t offset, size_t width) {
        std::array<uint8_t, 8> b{};
        if (!ok || width > b.size() || !m_source.Read(offset, b.data(), width)) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= uint64_t{b[m_big ? width - 1 - i : i]} << (8 * i);
        return value;
    }
    uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Unsigned(offset, 2)); }
    uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Unsigned(offset, 4)); }
    uint64_t U64(uint64_t offset) { return Unsigned(offset, 8); }

    bool ok = true;

private:
    const ByteSource& m_source;
    bool m_big;
};

std::optional<std::vector<uint8_t>> readBlock(const ByteSource& file, uint64_t offset, uint64_t size) {
    if (offset > file.Size())
        return std::nullopt;
    size = std::min({size, kMaxBlockSize, file.Size() - offset});
    std::vector<uint8_t> block(size);
    if (!file.Read(offset, block.data(), block.size()) || !IsVersionBlock(block))
        return std::nullopt;
    return block;
}

// --- PE ----------------------------------------------------------------------------------------
// DOS header -> "PE\0\0" -> COFF header -> optional header (data directory 2 = resources) -> section
// table (to map RVAs to file offsets) -> resource tree: type 16 (RT_VERSION), then the name (ID 1
// preferred, as the system loader asks for it), then the first language -> data entry.

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionResourceId = 1;

struct Section {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

std::optional<uint64_t> rvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t size) {
    for (const Section& s : sections) {
        const uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - uint64_t{s.virtualAddress} < span) {
            const uint64_t delta = rva - s.virtualAddress;
            if (delta + size > s.rawSize)
                return std::nullopt; // not backed by file data
            return uint64_t{s.rawOffset} + delta;
        }
    }
    return std::nullopt;
}

// The entry of the resource directory at dirOffset (relative to the resource section) whose ID is
// wantedId, else (when wantedId is 0 or absent) its first entry. Returns the entry's OffsetToData.
std::optional<uint32_t> pickEntry(FieldReader& r, uint64_t resourceBase, uint32_t dirOffset,
                                  uint32_t wantedId, bool fallBackToFirst) {
    const uint64_t dir = resourceBase + dirOffset;
    const uint32_t named = r.U16(dir + 12);
    const uint32_t ids = r.U16(dir + 14);
    if (!r.ok)
        return std::nullopt;
    std::optional<uint32_t> first;
    for (uint32_t i = 0; i < named + ids; ++i) {
        const uint64_t entry = dir + 16 + uint64_t{i} * 8;
        const uint32_t name = r.U32(entry);
        const uint32_t data = r.U32(entry + 4);
        if (!r.ok)
            return std::nullopt;
        if (!first)
            first = data;
        if ((name & 0x80000000u) == 0 && name == wantedId)
            return data;
    }
    return fallBackToFirst ? first : std::nullopt;
}

std::optional<std::vector<uint8_t>> findInPe(const ByteSource& file) {
    FieldReader r(file);
    if (r.U16(0) != 0x5A4D) // "MZ"
        return std::nullopt;
    const uint64_t pe = r.U32(0x3C);
    if (!r.ok || r.U32(pe) != 0x00004550) // "PE\0\0"
        return std::nullopt;
    const uint64_t coff = pe + 4;
    const uint32_t sectionCount = r.U16(coff + 2);
    const uint32_t optionalSize = r.U16(coff + 16);
    const uint64_t opt = coff + 20;
    const uint16_t magic = r.U16(opt);
    uint64_t dirs = 0, countField = 0;
    if (magic == 0x10B) { // PE32
        countField = opt + 92;
        dirs = opt + 96;
    } else if (magic == 0x20B) { // PE32+
        countField = opt + 108;
        dirs = opt + 112;
    } else {
        return std::nullopt;
    }
    const uint32_t dirCount = r.U32(countField);
    if (!r.ok || dirCount < 3 || dirs + 3 * 8 > opt + optionalSize)
        return std::nullopt;
    const uint32_t resourceRva = r.U32(dirs + 2 * 8);
    const uint32_t resourceSize = r.U32(dirs + 2 * 8 + 4);
    if (!r.ok || resourceRva == 0 || resourceSize < 16)
        return std::nullopt;

    std::vector<Section> sections;
    const uint64_t table = opt + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + uint64_t{i} * 40;
        sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 16), r.U32(s + 20)});
        if (!r.ok)
            return std::nullopt;
    }
    const std::optional<uint64_t> base = rvaToOffset(sections, resourceRva, 16);
    if (!base)
        return std::nullopt;

    // Level 1 (type) and 2 (name) must point at subdirectories, level 3 (language) at a data entry.
    std::optional<uint32_t> typeDir = pickEntry(r, *base, 0, kRtVersion, false);
    if (!typeDir || !(*typeDir & 0x80000000u))
        return std::nullopt;
    std::optional<uint32_t> nameDir = pickEntry(r, *base, *typeDir & 0x7FFFFFFFu, kVersionResourceId, true);
    if (!nameDir || !(*nameDir & 0x80000000u))
        return std::nullopt;
    std::optional<uint32_t> dataEntry = pickEntry(r, *base, *nameDir & 0x7FFFFFFFu, 0, true);
    if (!dataEntry || (*dataEntry & 0x80000000u))
        return std::nullopt;
    const uint32_t dataRva = r.U32(*base + *dataEntry);
    const uint32_t dataSize = r.U32(*base + *dataEntry + 4);
    if (!r.ok)
        return std::nullopt;
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(dataSize, kMaxBlockSize));
    const std::optional<uint64_t> data = rvaToOffset(sections, dataRva, wanted);
    if (!data)
        return std::nullopt;
    return readBlock(file, *data, wanted);
}

// --- ELF ---------------------------------------------------------------------------------------
// ELF header -> section header table -> section-name string table -> the section by name.

constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShnXindex = 0xFFFF;

std::optional<std::vector<uint8_t>> findInElf(const ByteSource& file) {
    std::array<uint8_t, 6> ident{};
    if (!file.Read(0, ident.data(), ident.size()) || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' ||
        ident[3] != 'F')
        return std::nullopt;
    const bool wide = ident[4] == 2;
    if (ident[4] != 1 && ident[4] != 2)
        return std::nullopt;
    if (ident[5] != 1 && ident[5] != 2)
        return std::nullopt;
    FieldReader r(file, ident[5] == 2);
    const size_t word = wide ? 8 : 4;
    const uint64_t shoff = r.Unsigned(wide ? 0x28 : 0x20, word);
    const uint32_t shentsize = r.U16(wide ? 0x3A : 0x2E);
    uint64_t shnum = r.U16(wide ? 0x3C : 0x30);
    uint32_t shstrndx = r.U16(wide ? 0x3E : 0x32);
    const uint64_t minEntry = wide ? 64 : 40;
    if (!r.ok || shoff == 0 || shentsize < minEntry)
        return std::nullopt;
    auto header = [&](uint64_t index) { return shoff + index * shentsize; };
    auto offsetOf = [&](uint64_t h) { return r.Unsigned(h + (wide ? 0x18 : 0x10), word); };
    auto sizeOf = [&](uint64_t h) { return r.Unsigned(h + (wide ? 0x20 : 0x14), word); };
    // Large section counts live in section 0: its sh_size holds the count, its sh_link the index.
    if (shnum == 0)
        shnum = sizeOf(header(0));
    if (shstrndx == kShnXindex)
        shstrndx = r.U32(header(0) + (wide ? 0x28 : 0x18));
    if (!r.ok || shoff > file.Size() || shnum > (file.Size() - shoff) / shentsize || shstrndx >= shnum)
        return std::nullopt;
    const uint64_t strtab = offsetOf(header(shstrndx));
    const uint64_t strtabSize = sizeOf(header(shstrndx));
    if (!r.ok)
        return std::nullopt;

    std::array<char, kElfSectionName.size() + 1> name{};
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t h = header(i);
        const uint32_t nameOffset = r.U32(h);
        const uint32_t type = r.U32(h + 4);
        if (!r.ok)
            return std::nullopt;
        if (type == kShtNobits || nameOffset > strtabSize || strtabSize - nameOffset < name.size())
            continue;
        if (!file.Read(strtab + nameOffset, name.data(), name.size()))
            continue;
        if (std::string_view(name.data(), kElfSectionName.size()) != kElfSectionName || name.back() != '\0')
            continue;
        const uint64_t offset = offsetOf(h);
        const uint64_t size = sizeOf(h);
        if (!r.ok)
            return std::nullopt;
        return readBlock(file, offset, size);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<uint8_t>> FindVersionBlock(const ByteSource& file) {
    if (auto block = findInPe(file))
        return block;
    return findInElf(file);
}

} // namespace versioninfo
