// Byte-level helpers for the TDS wire format: a growable little-endian writer and a bounds-checked reader.
// Every read past the end throws ProtocolError, so a malformed message can never read outside its buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::tds {

// Shares runtime_error's constructors, so callers can catch malformed messages apart from other
// failures.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    std::vector<uint8_t> data;

    size_t Size() const { return data.size(); }
    void U8(uint8_t v) { data.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); } // little-endian host (x86-64, checked in TdsBuffer.cpp)
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    // The high byte comes first: U16BE(0x1234) writes 12 34, and U32BE writes its high half first.
    void U16BE(uint16_t v)
    {
        U8(uint8_t(v >> 8));
        U8(uint8_t(v));
    }
    void U32BE(uint32_t v)
    {
        U16BE(uint16_t(v >> 16));
        U16BE(uint16_t(v));
    }
    void Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void Raw(std::string_view s) { Raw(s.data(), s.size()); }
    // Copies the code units as they lie in memory, two bytes each, which is UTF-16LE on a
    // little-endian host.
    void Utf16(std::u16string_view s) { Raw(s.data(), s.size() * 2); }
    // B_VARCHAR: one-byte character count, then UTF-16LE. Longer text is cut at 255 characters.
    void BVarChar(std::u16string_view s)
    {
        if (s.size() > 255)
            s = s.substr(0, 255);
        U8(uint8_t(s.size()));
        Utf16(s);
    }
    // US_VARCHAR: two-byte character count, then UTF-16LE.
    void USVarChar(std::u16string_view s)
    {
        if (s.size() > 65535)
            s = s.substr(0, 65535);
        U16(uint16_t(s.size()));
        Utf16(s);
    }
    // Overwrites two bytes already written, such as a length filled in after its data; at + 2 must
    // not exceed Size().
    void PatchU16(size_t at, uint16_t v) { std::memcpy(data.data() + at, &v, 2); }
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}

    size_t Pos() const { return pos_; }
    size_t Left() const { return n_ - pos_; }
    bool AtEnd() const { return pos_ >= n_; }
    void Seek(size_t pos)
    {
        // pos equal to the size is allowed, which leaves AtEnd true.
        if (pos > n_)
            throw ProtocolError("offset past the end of the message");
        pos_ = pos;
    }
    const uint8_t* Take(size_t n)
    {
        // Comparing n with Left(), rather than adding n to pos_, cannot overflow even for a huge
        // n.
        if (n > Left())
            throw ProtocolError("message truncated");
        const uint8_t* r = p_ + pos_;
        pos_ += n;
        return r;
    }
    void Skip(size_t n) { Take(n); }
    uint8_t U8() { return *Take(1); }
    uint16_t U16() { return Get<uint16_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    uint16_t U16BE()
    {
        const uint8_t* b = Take(2);
        // The bytes are combined by hand, so the result does not depend on host order.
        return uint16_t(b[0] << 8 | b[1]);
    }
    std::u16string Utf16(size_t chars)
    {
        // The count is checked against Left() / 2 before it is doubled, so a huge count cannot
        // overflow chars * 2. An odd last byte cannot make a character.
        if (chars > Left() / 2)
            throw ProtocolError("string runs past the end of the message");
        std::u16string s(chars, u'\0');
        std::memcpy(s.data(), Take(chars * 2), chars * 2);
        return s;
    }
    std::u16string BVarChar() { return Utf16(U8()); }
    std::u16string USVarChar() { return Utf16(U16()); }

private:
    // memcpy reads values at any alignment and gives them in host byte order, matching the Writer.
    template <class T> T Get()
    {
        T v;
        std::memcpy(&v, Take(sizeof v), sizeof v);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace kelvaro::tds
