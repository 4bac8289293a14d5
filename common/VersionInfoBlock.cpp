/*
 * Reads a version-information block as a tree of nodes. Each node is a 6-byte little-endian
 * header, then a NUL-ended UTF-16 key, a value from the next 4-byte boundary, and children from
 * the 4-byte boundary after the value. parseNode decodes one node with every offset clamped to its
 * parent's end. findNode walks a backslash-separated path down from the VS_VERSION_INFO root,
 * matching keys regardless of ASCII case. QueryValue and QueryText turn the node found into bytes
 * or text, and ReadVersionStrings uses them to fill the ten fields from the table its first
 * translation names.
 */
#include "VersionInfoBlock.h"

#include "CodePages.h"

#include <algorithm>
#include <cstdio>

namespace versioninfo {
namespace {

constexpr size_t kHeaderSize = 6; // wLength, wValueLength, wType

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
size_t align4(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

// Reads 16 bits little-endian at at; the caller must have checked that at + 1 lies inside b.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

struct Node {
    size_t valueBegin = 0; // value bytes [valueBegin, valueEnd)
    size_t valueEnd = 0;
    // Where the first child starts; it equals end when the node has no children.
    size_t childrenBegin = 0;
    size_t end = 0; // one past the node's last byte
    std::u16string key;
};

// Parses the node at offset within [.., limit). A wLength that runs past the parent is cut at the
// parent's end, as a lenient reader would; one shorter than the header ends the parse.
bool parseNode(std::span<const uint8_t> block, size_t offset, size_t limit, Node& node) {
    if (offset > limit || limit - offset < kHeaderSize)
        return false;
    const size_t length = le16(block, offset);
    if (length < kHeaderSize)
        return false;
    node.end = std::min(offset + length, limit);
    const size_t valueLength = le16(block, offset + 2);
    // wType 1 marks a text value whose wValueLength counts 16-bit characters, which is why the
    // byte count below doubles it.
    const bool text = le16(block, offset + 4) == 1;
    node.key.clear();
    size_t pos = offset + kHeaderSize;
    for (;;) {
        if (pos + 2 > node.end)
            return false; // key without its NUL
        const char16_t c = le16(block, pos);
        pos += 2;
        if (c == 0)
            break;
        node.key.push_back(c);
    }
    // For example, a node at 0 keyed "VS_VERSION_INFO" (32 bytes with its NUL) ends its key at 38.
    // Its value then begins at 40, and a 52-byte binary value ends at 92, where the children
    // begin.
    node.valueBegin = std::min(align4(pos), node.end);
    const size_t valueBytes = text ? valueLength * size_t{2} : valueLength;
    node.valueEnd = std::min(node.valueBegin + valueBytes, node.end);
    node.childrenBegin = std::min(align4(node.valueEnd), node.end);
    return true;
}

char16_t foldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Only A to Z are folded, so the lowercase table name that hex4 builds, such as "040904b0", still
// finds "040904B0".
bool sameKey(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

bool parseRoot(std::span<const uint8_t> block, Node& root) {
    return parseNode(block, 0, block.size(), root) && sameKey(root.key, u"VS_VERSION_INFO");
}

// An empty path gives the root itself. The first matching child wins at each step, and any step
// without a match gives none.
std::optional<Node> findNode(std::span<const uint8_t> block, std::string_view path) {
    Node node;
    if (!parseRoot(block, node))
        return std::nullopt;
    size_t start = 0;
    while (start <= path.size()) {
        size_t stop = path.find('\\', start);
        if (stop == std::string_view::npos)
            stop = path.size();
        const std::string_view name = path.substr(start, stop - start);
        start = stop + 1;
        // Skipping empty names lets a path start with a backslash, and lets an empty table name in
        // ReadVersionStrings's prefix drop out.
        if (name.empty())
            continue;
        const std::u16string wanted = codepage::Utf8ToUtf16(name);
        bool found = false;
        Node child;
        // Each child is at least a header long, so the walk always advances.
        for (size_t pos = node.childrenBegin; pos < node.end; pos = align4(pos + le16(block, pos))) {
            if (!parseNode(block, pos, node.end, child))
                break;
            if (sameKey(child.key, wanted)) {
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
        node = std::move(child);
    }
    return node;
}

std::string hex4(unsigned value) {
    char digits[16];
    // "%.4x" pads to four lowercase digits: 0x409 gives "0409" and 0x4B0 gives "04b0".
    std::snprintf(digits, sizeof digits, "%.4x", value);
    return digits;
}

} // namespace

bool IsVersionBlock(std::span<const uint8_t> block) {
    Node root;
    return parseRoot(block, root);
}

std::optional<std::span<const uint8_t>> QueryValue(std::span<const uint8_t> block, std::string_view path) {
    std::optional<Node> node = findNode(block, path);
    if (!node)
        return std::nullopt;
    return block.subspan(node->valueBegin, node->valueEnd - node->valueBegin);
}

std::optional<std::u16string> QueryText(std::span<const uint8_t> block, std::string_view path) {
    std::optional<Node> node = findNode(block, path);
    if (!node)
        return std::nullopt;
    // Read to the NUL rather than trusting wValueLength: tools disagree on whether it counts
    // characters or bytes, and the NUL is what ends the text either way.
    std::u16string text;
    // The text is bounded by the node's end rather than valueEnd; a text without a NUL stops
    // there.
    for (size_t pos = node->valueBegin; pos + 2 <= node->end; pos += 2) {
        const char16_t c = le16(block, pos);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Only the first Translation pair (language then code page, 2 bytes each) names the table. Without
// one, the empty table name drops out of the path and the keys are looked for directly under
// StringFileInfo.
void ReadVersionStrings(std::span<const uint8_t> block, TFileVersionInfo& Info) {
    std::string language, codePage;
    if (auto translation = QueryValue(block, "\\VarFileInfo\\Translation");
        translation && translation->size() >= 4) {
        language = hex4(le16(*translation, 0));
        codePage = hex4(le16(*translation, 2));
    }
    const std::string prefix = "StringFileInfo\\" + language + codePage + "\\";
    const struct {
        const char* key;
        std::string TFileVersionInfo::*field;
    } keys[] = {
        {"CompanyName", &TFileVersionInfo::CompanyName},
        {"FileDescription", &TFileVersionInfo::FileDescription},
        {"FileVersion", &TFileVersionInfo::FileVersion},
        {"InternalName", &TFileVersionInfo::InternalName},
        {"LegalCopyright", &TFileVersionInfo::LegalCopyright},
        {"LegalTrademarks", &TFileVersionInfo::LegalTrademarks},
        {"OriginalFilename", &TFileVersionInfo::OriginalFilename},
        {"ProductName", &TFileVersionInfo::ProductName},
        {"ProductVersion", &TFileVersionInfo::ProductVersion},
        {"Comments", &TFileVersionInfo::Comments},
    };
    // A key the table lacks leaves its field as the caller set it.
    for (const auto& k : keys)
        if (auto text = QueryText(block, prefix + k.key))
            Info.*k.field = codepage::Utf16ToUtf8(*text);
}

} // namespace versioninfo
