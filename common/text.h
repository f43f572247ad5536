// The few text conversions the tools need: UTF-16 out as UTF-8, UTF-8 into
// the 8-bit (Latin-1) bytes of an ATA text field, and a text quoted for a
// line a person reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// `text` in double quotes for a message or a table, with control characters
// shown as \xNN so that a drive's or a user's text cannot break the line or
// move the terminal's cursor: bytes below 0x20 and 0x7F, and the C1 controls
// U+0080 to U+009F (UTF-8 C2 80 to C2 9F). Every other byte passes as it is,
// valid UTF-8 or not.
inline std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next < 0xA0) {
        control = next;
        ++i;
      }
    }
    if (control == 0x100) {
      quoted += static_cast<char>(byte);
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", control);
    quoted += hex;
  }
  quoted += '"';
  return quoted;
}

enum class Latin1Fault { None, BadUtf8, BeyondLatin1 };

// Valid UTF-8 as Latin-1 bytes, each character U+0000 to U+00FF becoming that
// byte; `fault` says why there is no result.
inline std::optional<std::string> Latin1FromUtf8(std::string_view utf8, Latin1Fault& fault) {
  std::string bytes;
  fault = Latin1Fault::None;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    if (i + length > utf8.size()) {
      fault = Latin1Fault::BadUtf8;
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (code > 0xFF) {
      fault = Latin1Fault::BeyondLatin1;
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(code));
    i += length;
  }
  return bytes;
}

}  // namespace common
