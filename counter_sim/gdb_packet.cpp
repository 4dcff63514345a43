/*
 * Turns a raw byte stream into protocol events, and builds outgoing packets and their encodings.
 * PacketReader takes each byte through four states (between packets, in the data, at the first and
 * at the second checksum digit) and keeps its place between calls, so a packet may arrive split
 * over several reads. The free functions keep no state: frame() adds only the envelope, so its
 * caller escapes or hex-encodes the data first, and the decoders return false on malformed input.
 */
#include "gdb_packet.h"

#include <cstdio>

namespace counter::gdb {

namespace {
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Events are appended to `out` in the order of arrival; one call can add several, or none while a
// packet is incomplete.
void PacketReader::feed(const char* bytes, std::size_t size, std::vector<Event>& out)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (state_) {
        case State::idle:
            if (c == '$') {
                state_ = State::data;
                data_.clear();
                sum_ = 0;
                oversized_ = false;
            } else if (c == '\x03') {
                // Seen only between packets: inside a packet the same byte is ordinary data, as an
                // escaped `#` contains it.
                out.push_back({Event::Kind::interrupt, {}});
            } else if (c == '-') {
                out.push_back({Event::Kind::refused, {}});
            }
            break;  // `+` and noise between packets
        case State::data:
            if (c == '#') {
                state_ = State::check1;
            } else if (c == '$') {
                data_.clear();  // a packet begun anew: what came before was cut off
                sum_ = 0;
                oversized_ = false;
            } else {
                // The sum is taken modulo 256 over the bytes as sent, before unescape() undoes any
                // escapes.
                sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                if (data_.size() < kMaxPacket) {
                    data_ += c;
                } else {
                    oversized_ = true;  // counted into the checksum, not kept
                }
            }
            break;
        case State::check1:
        case State::check2: {
            const int d = hex_digit(c);
            if (d < 0) {
                out.push_back({Event::Kind::bad_checksum, {}});
                // A `$` where a checksum digit belongs starts the next packet, which would
                // otherwise be lost along with the broken one.
                state_ = c == '$' ? State::data : State::idle;
                data_.clear();
                sum_ = 0;
                oversized_ = false;
                break;
            }
            if (state_ == State::check1) {
                // For `#9a` the first digit gives 0x90 and the second completes it to 0x9a.
                given_ = static_cast<uint8_t>(d << 4);
                state_ = State::check2;
                break;
            }
            given_ = static_cast<uint8_t>(given_ | d);
            state_ = State::idle;
            // The checksum is judged before the size, so a damaged long packet is asked for again
            // and only an intact one is reported as oversized.
            const Event::Kind kind = given_ != sum_ ? Event::Kind::bad_checksum
                                     : oversized_   ? Event::Kind::oversized
                                                    : Event::Kind::packet;
            out.push_back({kind, kind == Event::Kind::packet ? data_ : std::string()});
            break;
        }
        }
    }
}

// "OK" sums to 0x4f + 0x4b = 0x9a and becomes `$OK#9a`.
std::string frame(const std::string& data)
{
    uint8_t sum = 0;
    for (char c : data) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    return "$" + data + tail;
}

std::string to_hex(const uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string to_hex(const std::string& text)
{
    return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool from_hex(const std::string& hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        // After a bad digit `out` keeps the bytes decoded so far, so callers must not use it on
        // false.
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool parse_hex(const std::string& text, uint32_t& value)
{
    // Eight digits fill the 32 bits exactly, so the shift below never pushes a digit out.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    value = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) {
            return false;
        }
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

bool unescape(const std::string& data, std::vector<uint8_t>& out)
{
    out.clear();
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '}') {
            // An escape as the last byte has nothing to escape, and the data is refused.
            if (++i == data.size()) {
                return false;
            }
            out.push_back(static_cast<uint8_t>(data[i] ^ 0x20));
        } else {
            out.push_back(static_cast<uint8_t>(data[i]));
        }
    }
    return true;
}

std::string escape(const std::string& data)
{
    std::string s;
    for (char c : data) {
        // `*` is included because it introduces run-length encoding in a reply. `#` (0x23) goes
        // out as `}` and 0x03.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            s += '}';
            s += static_cast<char>(c ^ 0x20);
        } else {
            s += c;
        }
    }
    return s;
}

}  // namespace counter::gdb
