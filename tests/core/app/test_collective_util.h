// A small collective writer for tests: builds the bytes of a ".kvf" file
// independently of the application's own writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kivtest::coll {

using Bytes = std::string;

// Builds collective files byte by byte, so that the reader is tested against something other than
// the application's writer. Numbers are big-endian, chunk() puts a type and length before its
// data, num() and text() make fields from it, and build() joins head, entry data and directory.
inline Bytes be32(uint32_t v)
{
    Bytes b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

inline Bytes be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }

inline uint32_t code(const char *c)
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint8_t(c[3]);
}

// The length counts the 8-byte head too, so an empty chunk has length 8.
inline Bytes chunk(const char *type, const Bytes &data) { return Bytes(type, 4) + be32(uint32_t(8 + data.size())) + data; }

inline Bytes num(const char *type, uint32_t v) { return chunk(type, be32(v)); }

inline Bytes text(const char *type, const std::string &t)
{
    // The closing 0 byte comes before the padding: "abc" takes 4 bytes, "abcd" takes 8.
    Bytes d = t;
    d += '\0';
    while (d.size() % 4)
        d += '\0';
    return chunk(type, d);
}

struct Entry {
    std::string name;
    const char *type = "TEXT";
    uint32_t flags = 0;
    Bytes data;
    std::string decryptor;
    Bytes extraFields; // raw field chunks appended to the "dire" chunk
};

// A whole collective: head, entry data, directory.
inline Bytes build(const std::vector<Entry> &entries)
{
    Bytes data;
    Bytes dir;
    // Entry data starts behind the 16-byte head. Entries of 2 and 3 bytes get offsets 16 and 18,
    // and the directory lands at 21.
    uint32_t offset = 16;
    for (const Entry &e : entries) {
        Bytes fields = num("type", code(e.type));
        if (!e.name.empty())
            fields += text("fnam", e.name);
        fields += num("sz32", uint32_t(e.data.size())) + num("of32", offset) + num("vers", 0);
        if (!e.decryptor.empty())
            fields += text("dcpt", e.decryptor);
        fields += num("flag", e.flags) + num("mdat", 0) + e.extraFields;
        dir += chunk("dire", fields);
        data += e.data;
        offset += uint32_t(e.data.size());
    }
    return chunk("kv@c", be64(offset)) + data + chunk("dlst", dir);
}

inline void writeFile(const std::string &path, const Bytes &b)
{
    std::ofstream(path, std::ios::binary) << b;
}

} // namespace kivtest::coll
