// Builds binary table streams item by item, for fixtures the library's writer cannot make (older
// versions, damaged streams, record versions).
#pragma once

#include "BinaryStreamFormat.h"
#include "ExpectRaises.h"
#include "Extended.h"
#include "MemTable.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Appends stream items to the public byte vector. Each method returns the builder, so a fixture
// chains items in the exact order the reader takes them, and Begin/End calls must pair up by hand.
struct StreamBuilder {
    std::vector<uint8_t> bytes;

    // Each int is cut to its low byte. Tags and hand-made damage go in with this, unchecked.
    StreamBuilder& Raw(std::initializer_list<int> b) {
        for (int x : b)
            bytes.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    StreamBuilder& Raw(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Writes the four signature bytes. Only a version other than 100 adds an Int, so Header(100)
    // is the signature alone and Header(251) adds 03 FB 00.
    StreamBuilder& Header(int version) {
        Raw("TPF0");
        if (version != 100)
            Int(version);
        return *this;
    }
    // Picks the smallest form that holds the value: a tag and then 1, 2 or 4 little-endian bytes.
    // Int(-1) gives 02 FF, Int(300) gives 03 2C 01, and Int(100000) gives 04 A0 86 01 00.
    StreamBuilder& Int(int32_t v) {
        if (v >= -128 && v <= 127)
            return Raw({0x02, v & 0xff});
        if (v >= -32768 && v <= 32767)
            return Raw({0x03, v & 0xff, (v >> 8) & 0xff});
        Raw({0x04});
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    // The double becomes the ten-byte extended form after tag 0x05. The value is exact only as far
    // as DoubleToExtended keeps it.
    StreamBuilder& Ext(double d) {
        uint8_t e[10];
        detail::DoubleToExtended(d, e);
        bytes.push_back(0x05);
        bytes.insert(bytes.end(), e, e + 10);
        return *this;
    }
    // A short string item of the given bytes (ASCII in the fixtures).
    StreamBuilder& Str(std::string_view s) {
        bytes.push_back(0x06);
        // The length is a single byte, so it holds the size only up to 255 bytes.
        bytes.push_back(static_cast<uint8_t>(s.size()));
        return Raw(s);
    }
    StreamBuilder& Bool(bool b) { return Raw({b ? 0x09 : 0x08}); }
    StreamBuilder& Begin() { return Raw({0x01}); }
    StreamBuilder& End() { return Raw({0x00}); }
    // One field definition with the items the version carries.
    StreamBuilder& Def(int version, std::string_view name, std::string_view type, int size = 0,
                       std::string_view kind = "Data", std::string_view defaultExpr = "") {
        // The items every version carries: name, type, size, the name again, an empty string, 10
        // and two false flags. The order must match the reader item for item.
        Str(name).Str(type).Int(size).Str(name).Str("").Int(10).Bool(false).Bool(false);
        if (version >= 250)
            Str(kind);
        if (version >= 251)
            Str(defaultExpr);
        return *this;
    }
    // A counted list: the number of ordinals, then each one. The reader uses it to know each
    // field's type in the records.
    StreamBuilder& TypeHeader(std::initializer_list<int> ordinals) {
        Begin().Int(static_cast<int32_t>(ordinals.size()));
        for (int o : ordinals)
            Int(o);
        return End();
    }
};

// Saves the whole table through the given format into memory and hands back the bytes, for
// comparison or reloading.
inline std::vector<uint8_t> SaveToBytes(TCustomMemTable& table, TCustomStreamFormat& format) {
    TMemoryStream out;
    table.SaveStream(out, &format);
    return out.Bytes();
}

inline void LoadBytes(TCustomMemTable& table, const std::vector<uint8_t>& bytes,
                      TCustomStreamFormat* format) {
    // The stream reads from a copy of the bytes. A null format is passed on as it is.
    TMemoryStream in(bytes);
    table.LoadStream(in, format);
}

// One float field "Sec" and the records 0 and 0.5, written with the default flags.
inline const std::vector<uint8_t> kExampleStream = {
    0x54, 0x50, 0x46, 0x30, 0x03, 0xFB, 0x00, 0x01, 0x06, 0x03, 0x53, 0x65, 0x63, 0x06, 0x05, 0x46, 0x6C,
    0x6F, 0x61, 0x74, 0x02, 0x00, 0x06, 0x03, 0x53, 0x65, 0x63, 0x06, 0x00, 0x02, 0x0A, 0x08, 0x08, 0x06,
    0x04, 0x44, 0x61, 0x74, 0x61, 0x06, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x01, 0x02, 0x06, 0x00, 0x01,
    0x01, 0x02, 0x00, 0x08, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x00, 0x08, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFE, 0x3F, 0x00, 0x00};

// The start of a version 251 stream of float fields, up to and including the record list start.
inline StreamBuilder FloatStream(std::initializer_list<const char*> names) {
    StreamBuilder b;
    // The definitions list opens after the version 251 header.
    b.Header(251).Begin();
    for (const char* n : names)
        b.Def(251, n, "Float");
    // Closes the definitions and writes an empty list, then a type header giving ftFloat once per
    // name.
    b.End().Begin().End().Begin().Int(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        b.Int(ftFloat);
    // The record list is left open, so the caller appends records and then the closing End itself.
    b.End().Begin();
    return b;
}
