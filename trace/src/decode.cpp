/*
 * Turns the bytes of one message into JSON by walking a table of items, and notes what is
 * malformed instead of failing. DecodeMessage reads the header, picks the request or reply side
 * with its payload items, and hands a Cursor to a Decoder, which reads item after item and goes
 * into nested layouts by recursion. Results, problems and the ranges of secrets collect in one
 * Decoded. The walk needs the whole announced payload; a partial one is shown as raw bytes or as
 * the mask.
 */
#include "decode.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "dbwire/support/text.h"

namespace dbwire::trace {
namespace {

using support::GetI32;
using support::GetU32;

// A text as JSON: only the printable part of 8-bit text is safe to show
// as it is; anything else is escaped so that it cannot move a terminal.
std::string Printable(const std::uint8_t* p, std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    // The backslash is escaped too, so that a literal \x41 in the text comes out as \x5cx41 and is
    // not mistaken for an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\')
      s += static_cast<char>(c);
    else
      s += fmt::format("\\x{:02x}", c);
  }
  return s;
}

// Keeps pos <= end: left() is unsigned and would wrap to a huge count otherwise, so One compares
// left() with what an item needs before it moves pos.
struct Cursor {
  const std::uint8_t* base;  // the message's first byte
  std::size_t pos;           // offset in the message
  std::size_t end;           // end of what the payload holds (offset in the message)
  std::size_t payloadSize() const { return end - kHeaderSize; }
  std::size_t left() const { return end - pos; }
};

class Decoder {
 public:
  Decoder(Decoded& out, bool showSecrets) : out_(out), show_(showSecrets) {}

  // Stops at the first item that cannot be read, because the offsets of those after it are then
  // unknown. What was decoded until then stays in `into`.
  void Items(std::span<const Item> items, Cursor& c, Json& into, const std::string& where) {
    for (const Item& item : items) {
      if (!One(item, c, into, where)) return;
    }
  }

 private:
  // The result is false in every case, so that One can report and stop in one statement. An item
  // may have no name, hence the null test.
  bool Short(const Item& item, const Cursor& c, std::size_t need, const std::string& where) {
    out_.problems.push_back(fmt::format("payload ends inside {}{} ({} of {} bytes)", where,
                                        item.name ? item.name : "", c.left(), need));
    return false;
  }

  // The range is recorded even when the text is shown. It can be longer than the text: for a
  // fixed-width field it also covers the bytes after the zero.
  void Secret(Json& into, const char* name, std::size_t from, std::size_t n, const std::uint8_t* text,
              std::size_t textLength) {
    out_.secrets.emplace_back(from, n);
    if (show_) {
      into[name] = Printable(text, textLength);
    } else {
      into[name] = kMask;
      out_.masked = true;
    }
  }

  bool One(const Item& item, Cursor& c, Json& into, const std::string& where) {
    const std::uint8_t* p = c.base + c.pos;
    switch (item.type) {
      case ItemType::kI32:
        if (c.left() < 4) return Short(item, c, 4, where);
        into[item.name] = GetI32(p);
        c.pos += 4;
        return true;
      case ItemType::kU32:
        if (c.left() < 4) return Short(item, c, 4, where);
        into[item.name] = GetU32(p);
        c.pos += 4;
        return true;
      case ItemType::kU8:
        if (c.left() < 1) return Short(item, c, 1, where);
        into[item.name] = p[0];
        c.pos += 1;
        return true;
      case ItemType::kSKIP:
        if (c.left() < static_cast<std::size_t>(item.width)) return Short(item, c, item.width, where);
        c.pos += item.width;
        return true;
      case ItemType::kTEXT: {
        // Width 0 means all that is left. With nothing left, memchr searches 0 bytes and finds no
        // zero, so an empty rest is reported as unterminated.
        std::size_t field = item.width > 0 ? static_cast<std::size_t>(item.width) : c.left();
        if (c.left() < field) return Short(item, c, field, where);
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(p, 0, field));
        std::size_t textLength = zero ? static_cast<std::size_t>(zero - p) : field;
        if (!zero && item.width == 0)
          out_.problems.push_back(fmt::format("{}{} has no terminating zero", where, item.name));
        if (item.secret)
          Secret(into, item.name, c.pos, item.width > 0 ? field : textLength, p, textLength);
        else
          into[item.name] = Printable(p, textLength);
        // The +1 steps over the zero. Without one, 5 bytes left give a textLength of 5, and min(5,
        // 6) keeps pos from passing the end.
        c.pos += item.width > 0 ? field : std::min(c.left(), textLength + 1);
        return true;
      }
      case ItemType::kBYTES: {
        std::size_t n = item.width > 0 ? static_cast<std::size_t>(item.width) : c.left();
        if (c.left() < n) return Short(item, c, n, where);
        into[item.name] = BytesJson(p, n);
        c.pos += n;
        return true;
      }
      case ItemType::kHALF: {
        // Half of the whole payload, not of what is left, so that both parts get the same size.
        // With 7 bytes each part takes 3 and the last byte ends up under "extra"; the test on pos
        // reports the odd length at the first part only.
        std::size_t n = c.payloadSize() / 2;
        if (c.payloadSize() % 2 != 0 && c.pos == kHeaderSize)
          out_.problems.push_back(fmt::format("a two-part payload of odd length {}", c.payloadSize()));
        if (c.left() < n) return Short(item, c, n, where);
        into[item.name] = BytesJson(p, n);
        c.pos += n;
        return true;
      }
      case ItemType::kLAYOUT: {
        const Layout* layout = FindLayout(item.layout);
        if (!layout) return false;  // the generator checked the names
        const std::size_t size = static_cast<std::size_t>(layout->size);
        if (!item.repeat) {
          Json sub = Json::object();
          Items(layout->items, c, sub, std::string(item.name) + ".");
          into[item.name] = std::move(sub);
          return true;
        }
        Json list = Json::array();
        // The count limit also ends the loop for a layout of size 0, which would never use up any
        // bytes.
        for (std::size_t i = 0; c.left() >= size && i < 100000; ++i) {
          Json sub = Json::object();
          Items(layout->items, c, sub, fmt::format("{}[{}].", item.name, i));
          list.push_back(std::move(sub));
        }
        if (c.left() != 0)
          out_.problems.push_back(
              fmt::format("{} bytes after the last whole {} ({} bytes each)", c.left(), layout->name, size));
        into[item.name] = std::move(list);
        return true;
      }
    }
    return false;
  }

  Decoded& out_;
  bool show_;
};

// Looks into nested layouts as well, at any depth; this ends only because no layout contains
// itself.
bool HasSecret(std::span<const Item> items) {
  for (const Item& i : items) {
    if (i.secret) return true;
    if (i.type == ItemType::kLAYOUT)
      if (const Layout* l = FindLayout(i.layout); l && HasSecret(l->items)) return true;
  }
  return false;
}

}  // namespace

Json BytesJson(const std::uint8_t* p, std::size_t n, std::size_t limit) {
  Json j = Json::object();
  j["length"] = n;
  j["hex"] = support::Hex(p, n, limit);
  // "length" keeps the full count, so the flag tells that the hex covers just the first `limit`
  // bytes.
  if (limit < n) j["truncated"] = true;
  return j;
}

std::string AddressText(const std::array<std::uint8_t, 16>& a) {
  if (std::all_of(a.begin() + 4, a.end(), [](std::uint8_t b) { return b == 0; }))
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
  // IPv6, with the longest run of zero groups written as ::
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned{a[2 * i]} << 8 | a[2 * i + 1];
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // A single zero group is not shortened, and the strict > lets the first of equal runs win:
    // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    if (j - i > bestLen && j - i >= 2) bestAt = i, bestLen = j - i;
    i = j > i ? j : i + 1;
  }
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      s += "::";
      i += bestLen - 1;
      continue;
    }
    // No colon is added at the start or after "::", which already ends in one.
    if (!s.empty() && s.back() != ':') s += ':';
    s += fmt::format("{:x}", groups[i]);
  }
  return s;
}

Decoded DecodeMessage(const Message* message, bool request, const std::uint8_t* bytes, std::size_t size, bool cut,
                      bool showSecrets) {
  Decoded d;
  const MessageHeader h = DecodeHeader(bytes);
  d.header = Json::object();
  d.header["length"] = h.length;
  d.header["opcode"] = h.opcode;
  d.header["status"] = h.status;
  d.header["clientAddress"] = AddressText(h.clientAddress);
  d.header["reserved"] = h.reserved;
  d.header["clientId"] = h.clientId;
  d.header["clientTag"] = h.clientTag;
  d.header["param1"] = h.param1;
  d.header["param2"] = h.param2;
  d.header["param3"] = h.param3;
  d.header["payloadLength"] = h.payloadLength;
  d.args = Json::object();
  d.payload = Json::object();

  // Must come before the subtractions of kHeaderSize below, which would wrap for a smaller length.
  if (h.length < kHeaderSize) {
    d.problems.push_back(fmt::format("length {} is below the {}-byte header", h.length, kHeaderSize));
    return d;
  }
  const std::size_t announced = h.length;
  // Bytes beyond the announced length are not part of this message and are left out.
  const std::size_t have = std::min(size, announced);
  if (cut && have < announced)
    d.problems.push_back(fmt::format("payload shorter than announced: {} of {} bytes", have - kHeaderSize,
                                     announced - kHeaderSize));
  if (!message) {
    if (request) d.problems.push_back(fmt::format("unknown opcode {}", h.opcode));
    if (have > kHeaderSize) d.payload["data"] = BytesJson(bytes + kHeaderSize, have - kHeaderSize);
    return d;
  }

  const Side& side = request ? message->request : message->reply;
  // The order must be that of kArgFields: side.args and the altField search use the same index.
  const std::int64_t fieldValues[kArgFieldCount] = {h.status, h.clientId, h.param1,
                                                    h.param2, h.param3,   h.payloadLength};
  for (std::size_t i = 0; i < kArgFieldCount; ++i)
    if (side.args[i]) d.args[side.args[i]] = fieldValues[i];

  std::span<const Item> items = side.payload;
  if (side.altField) {
    for (std::size_t i = 0; i < kArgFieldCount; ++i)
      if (std::string_view(kArgFields[i]) == side.altField && fieldValues[i] == side.altValue)
        items = side.altPayload;
  }
  Cursor c{bytes, kHeaderSize, have};
  if (have < announced) {
    // A cut payload (or the part held of a very large one) is shown as the
    // bytes that came, not decoded field by field.
    if (have > kHeaderSize) {
      // Both payload forms are tested, whichever one the header selected, so a secret in either
      // masks the whole part.
      if (!showSecrets && (HasSecret(side.payload) || HasSecret(side.altPayload))) {
        // Not decoded field by field, so all of it stands for the secrets in it.
        d.payload["received"] = Json{{"length", have - kHeaderSize}, {"hex", kMask}};
        d.masked = true;
        d.secrets.emplace_back(kHeaderSize, have - kHeaderSize);
      } else {
        d.payload["received"] = BytesJson(bytes + kHeaderSize, have - kHeaderSize);
      }
    }
    return d;
  }
  Decoder(d, showSecrets).Items(items, c, d.payload, "");
  // Also catches what remains when an item ended the walk early.
  if (c.left() > 0) d.payload[items.empty() ? "data" : "extra"] = BytesJson(bytes + c.pos, c.left());
  return d;
}

}  // namespace dbwire::trace
