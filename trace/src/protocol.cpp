#include "protocol.h"

#include <cstddef>

#include <dbwire.h>

#include "protocol_table.inc"

namespace dbwire::trace {

// The layouts that the public header declares are the same as the table's.
static_assert(generated::kDefaultPort == DBWIRE_DEFAULT_PORT);
static_assert(generated::kHeaderSize == 56);

namespace {
constexpr int LayoutSize(std::string_view name) {
  for (const Layout& l : generated::kLayouts)
    if (name == l.name) return l.size;
  return -1;
}
// Adds up the items themselves instead of trusting the layout's stated size, so a field missing
// from the table stops the build. Integers count by type, everything else by its width.
constexpr int ItemsSize(std::string_view name) {
  for (const Layout& l : generated::kLayouts) {
    if (name != l.name) continue;
    int n = 0;
    for (const Item& i : l.items)
      n += i.type == ItemType::kI32 || i.type == ItemType::kU32 ? 4 : i.type == ItemType::kU8 ? 1 : i.width;
    return n;
  }
  return -1;
}
}  // namespace

static_assert(LayoutSize("LogonBlock") == sizeof(LogonBlock) && ItemsSize("LogonBlock") == sizeof(LogonBlock));
static_assert(LayoutSize("UserInfoRecord") == sizeof(UserInfoRecord) &&
              ItemsSize("UserInfoRecord") == sizeof(UserInfoRecord));
// This layout has four bytes more than the VersionRecord.
static_assert(ItemsSize("ServerVersion") == 4 + sizeof(VersionRecord));
static_assert(ItemsSize("OpenModeBlock") == LayoutSize("OpenModeBlock") &&
              ItemsSize("Link") == LayoutSize("Link"));

const Message* FindMessage(std::int32_t opcode) {
  for (const Message& m : generated::kMessages)
    if (m.opcode == opcode) return &m;
  return nullptr;
}

const Layout* FindLayout(std::string_view name) {
  for (const Layout& l : generated::kLayouts)
    if (name == l.name) return &l;
  return nullptr;
}

}  // namespace dbwire::trace
