// The framing of the GDB remote protocol: `$data#cc` with a two-digit hex
// checksum, acknowledged by `+` or refused by `-`; the byte 0x03 outside a
// packet asks a running target to stop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace counter::gdb {

// The largest packet taken (data between `$` and `#`), as qSupported says.
constexpr std::size_t kMaxPacket = 4096;

class PacketReader {
public:
    struct Event {
        enum class Kind { packet, bad_checksum, oversized, interrupt, refused } kind;
        std::string data;  // of a packet
    };
    void feed(const char* bytes, std::size_t size, std::vector<Event>& out);

private:
    enum class State { idle, data, check1, check2 } state_ = State::idle;
    std::string data_;
    uint8_t sum_ = 0, given_ = 0;
    bool oversized_ = false;
};

std::string frame(const std::string& data);
std::string to_hex(const uint8_t* bytes, std::size_t size);
std::string to_hex(const std::string& text);
// False unless `hex` is an even number of hex digits.
bool from_hex(const std::string& hex, std::vector<uint8_t>& out);
// A hex number of at most 8 digits (32 bits); false otherwise.
bool parse_hex(const std::string& text, uint32_t& value);
// The binary data of an `X` packet: `}` escapes the byte after it (xor 0x20).
bool unescape(const std::string& data, std::vector<uint8_t>& out);
// Data in a binary reply: `#`, `$`, `}` and `*` escaped.
std::string escape(const std::string& data);

}  // namespace counter::gdb
