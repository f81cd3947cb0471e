// Reads an instrument description (TOML, with toml++) into the records of
// instrument_description.h. Every key is checked: a key the format does
// not have, a value of the wrong type or out of its range ends the reading
// with one message naming the file, the line and the key.

#include "sim/description/instrument_description.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "acquisition/acquisition.h"

namespace ferry::sim {
namespace {

// A refusal on its way out of the reader.
struct Refusal {
  // Line the refusal points at; parse_description puts it between the file name and the key.
  uint32_t line;
  // Dotted path of the key as key_path builds it, e.g. "node[1].objects[2].value".
  std::string key;
  std::string reason;
};

// toml++ keeps the source position of every node it parsed; lines count from 1.
uint32_t line_of(const toml::node &node) {
  return node.source().begin.line;
}

// One TOML table of the description, read key by key. Every key read is
// noted; finish() refuses any other key.
class Table {
public:
  // Holds a reference to the parsed table, so a Table must not outlive the toml::table it reads.
  // path_ prefixes every key named in messages and is empty for the document root.
  Table(const toml::table &table, std::string path) : table_(table), path_(std::move(path)) {}

  // Example: path "node[2]" and key "id" give "node[2].id"; at the root the key stands alone.
  std::string key_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  // Every key asked about is marked seen, whether present or not, so finish() accepts exactly the
  // keys some reader looked up.
  bool has(std::string_view key) {
    seen_.insert(std::string(key));
    return table_.contains(key);
  }

  // Points at the key's own line when the key is present, otherwise at the line of the table.
  // Refusals are caught only in parse_description.
  [[noreturn]] void refuse(std::string_view key, const std::string &reason) const {
    const toml::node *node = table_.get(key);
    throw Refusal{node ? line_of(*node) : line_of(table_), key_path(key), reason};
  }

  // An integer in [low, high]; fallback when absent.
  int64_t integer(std::string_view key, int64_t low, int64_t high, int64_t fallback) {
    if (!has(key))
      return fallback;
    // get() cannot return null here because has() has just found the key.
    return integer_value(*table_.get(key), key_path(key), low, high);
  }

  int64_t required_integer(std::string_view key, int64_t low, int64_t high) {
    // A missing key has no node of its own, so the refusal points at its table's line.
    if (!has(key))
      throw Refusal{line_of(table_), key_path(key), "is required"};
    // has() runs a second time inside integer(); the fallback 0 is never used because the key is
    // known to be present.
    return integer(key, low, high, 0);
  }

  bool boolean(std::string_view key, bool fallback) {
    if (!has(key))
      return fallback;
    const toml::node &node = *table_.get(key);
    // Values are not converted: 1 or "true" are refused for a boolean key.
    if (!node.is_boolean())
      throw Refusal{line_of(node), key_path(key), "must be true or false"};
    return node.as_boolean()->get();
  }

  std::string text(std::string_view key, const std::string &fallback) {
    if (!has(key))
      return fallback;
    const toml::node &node = *table_.get(key);
    if (!node.is_string())
      throw Refusal{line_of(node), key_path(key), "must be a string"};
    return node.as_string()->get();
  }

  std::string required_text(std::string_view key) {
    if (!has(key))
      throw Refusal{line_of(table_), key_path(key), "is required"};
    return text(key, "");
  }

  // Integers in [low, high], between min_count and max_count of them.
  std::vector<int64_t> integers(std::string_view key, size_t min_count, size_t max_count,
                                int64_t low, int64_t high) {
    std::vector<int64_t> values;
    if (!has(key))
      return values;
    const toml::node &node = *table_.get(key);
    const toml::array *array = node.as_array();
    // The count is checked before the elements, so an array of the wrong length is refused as a
    // whole. With min_count equal to max_count the message reads "must be an array of 2 integers".
    if (!array || array->size() < min_count || array->size() > max_count)
      throw Refusal{line_of(node), key_path(key),
                    "must be an array of " + count_text(min_count, max_count) + " integers"};
    // Element paths count from 0, e.g. "bridge.firmware[1]".
    for (size_t i = 0; i < array->size(); ++i)
      values.push_back(
          integer_value((*array)[i], key_path(key) + "[" + std::to_string(i) + "]", low, high));
    return values;
  }

  // Strings of an array of strings.
  std::vector<std::string> strings(std::string_view key) {
    std::vector<std::string> values;
    if (!has(key))
      return values;
    const toml::node &node = *table_.get(key);
    const toml::array *array = node.as_array();
    if (!array)
      throw Refusal{line_of(node), key_path(key), "must be an array of strings"};
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node &entry = (*array)[i];
      if (!entry.is_string())
        throw Refusal{line_of(entry), key_path(key) + "[" + std::to_string(i) + "]",
                      "must be a string"};
      values.push_back(entry.as_string()->get());
    }
    return values;
  }

  // The keys of a table and their integers in [low, high], in order.
  std::vector<std::pair<std::string, int64_t>> integer_table(std::string_view key, int64_t low,
                                                             int64_t high) {
    std::vector<std::pair<std::string, int64_t>> entries;
    // Going through table() refuses a value that is not a table. The inner Table's finish() is not
    // needed, because every key of it is read below.
    std::optional<Table> inner = table(key);
    if (!inner)
      return entries;
    // Entries come in the order toml++ iterates the table.
    for (const auto &[name, node] : inner->table_)
      entries.emplace_back(std::string(name.str()),
                           integer_value(node, inner->key_path(name.str()), low, high));
    return entries;
  }

  // Tables of an array of tables (or of an array of inline tables).
  std::vector<Table> tables(std::string_view key) {
    std::vector<Table> result;
    if (!has(key))
      return result;
    const toml::node &node = *table_.get(key);
    const toml::array *array = node.as_array();
    if (!array)
      throw Refusal{line_of(node), key_path(key), "must be an array of tables"};
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::table *entry = (*array)[i].as_table();
      // Array-of-tables entries count from 1 in messages, so the first [[node]] is "node[1]".
      std::string path = key_path(key) + "[" + std::to_string(i + 1) + "]";
      if (!entry)
        throw Refusal{line_of((*array)[i]), path, "must be a table"};
      // Each Table refers to an element inside table_, so it lives only as long as the parsed
      // document.
      result.emplace_back(*entry, path);
    }
    return result;
  }

  // Engaged only when the key is present and holds a table; the inner Table's path extends this
  // one's.
  std::optional<Table> table(std::string_view key) {
    if (!has(key))
      return std::nullopt;
    const toml::node &node = *table_.get(key);
    if (!node.is_table())
      throw Refusal{line_of(node), key_path(key), "must be a table"};
    return Table(*node.as_table(), key_path(key));
  }

  // For refusals raised outside Table that have no node of their own, such as an unknown name
  // inside a nested table.
  uint32_t line_of_key(std::string_view key) const {
    const toml::node *node = table_.get(key);
    return node ? line_of(*node) : line_of(table_);
  }

  // Must run after the last key of a table has been read. Called earlier, it would refuse keys the
  // reader had not yet asked for.
  void finish() const {
    for (const auto &[key, node] : table_)
      if (!seen_.count(std::string(key.str())))
        throw Refusal{line_of(node), key_path(key.str()), "is not a key of the description"};
  }

private:
  // Gives "2" for an exact count and "0 to 12" for a range.
  static std::string count_text(size_t min_count, size_t max_count) {
    if (min_count == max_count)
      return std::to_string(min_count);
    return std::to_string(min_count) + " to " + std::to_string(max_count);
  }

  static int64_t integer_value(const toml::node &node, const std::string &path, int64_t low,
                               int64_t high) {
    // Floats are refused even when whole, e.g. 4.0.
    if (!node.is_integer())
      throw Refusal{line_of(node), path, "must be an integer"};
    int64_t value = node.as_integer()->get();
    // Message example: 300 against 0..255 reads "300 is outside 0..255".
    if (value < low || value > high)
      throw Refusal{line_of(node), path,
                    std::to_string(value) + " is outside " + std::to_string(low) + ".." +
                        std::to_string(high)};
    return value;
  }

  const toml::table &table_;
  std::string path_;
  std::set<std::string> seen_;
};

// Bounds of unsigned fields held as int64_t so they compare directly with TOML's 64-bit integers.
constexpr int64_t kU8 = 0xFF;
constexpr int64_t kU16 = 0xFFFF;
constexpr int64_t kU32 = 0xFFFFFFFF;
// Bounds for signed 32-bit fields such as results and transfer results.
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
// Counts and times: up to a day of milliseconds, a million repeats.
constexpr int64_t kMaxMs = 86'400'000;
// Upper bound of an event's repeat count.
constexpr int64_t kMaxRepeat = 1'000'000;

// Valid only for characters that isxdigit accepts; parse_hex_bytes checks that before each call.
unsigned hex_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c))
             ? static_cast<unsigned>(c - '0')
             : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// "AA:BB:..." or "AA BB ..." or "AA-BB-..." : count hexadecimal bytes.
bool parse_hex_bytes(const std::string &text, uint8_t *out, size_t count) {
  // Each byte is one or two hex digits. Bytes after the first need one separator (':', '-' or '
  // '), and the three may be mixed; "0:50:C2-7A 1:F3" gives 00 50 C2 7A 01 F3.
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (pos >= text.size() || (text[pos] != ':' && text[pos] != '-' && text[pos] != ' '))
        return false;
      ++pos;
    }
    unsigned value = 0;
    int digits = 0;
    // Stops after two digits, so "0050" is not read as one byte; the character after them must
    // then be a separator.
    while (pos < text.size() && digits < 2 &&
           std::isxdigit(static_cast<unsigned char>(text[pos]))) {
      value = value * 16 + hex_digit(text[pos]);
      ++pos;
      ++digits;
    }
    if (digits == 0)
      return false;
    out[i] = static_cast<uint8_t>(value);
  }
  // Trailing text is refused: a seventh byte or a final separator leaves pos short of the end.
  return pos == text.size();
}

bool parse_ip(const std::string &text, uint8_t out[4]) {
  unsigned parts[4];
  char tail;
  // The trailing %c turns any character after the fourth number into a fifth conversion, so only
  // four parts alone give 4. %3u stops at three digits, so "1.2.3.4567" leaves '7' as the tail and
  // is refused.
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4)
    return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255)
      return false;
    out[i] = static_cast<uint8_t>(parts[i]);
  }
  return true;
}

// Lowest byte first: 0x1234 with size 2 gives {0x34, 0x12}. Bytes above size are dropped.
std::vector<uint8_t> little_endian(uint64_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// An object: index, subindex and either value with size (1, 2 or 4
// bytes) or bytes (1 to 64 of them).
ObjectDesc read_object(Table &t) {
  ObjectDesc object;
  object.index = static_cast<uint16_t>(t.required_integer("index", 0, kU16));
  object.subindex = static_cast<uint8_t>(t.required_integer("subindex", 0, kU8));
  // bytes and value exclude each other. Calling has("value") also marks it seen, but the refusal
  // ends the reading first.
  if (t.has("bytes")) {
    if (t.has("value"))
      t.refuse("value", "cannot stand beside bytes");
    for (int64_t b : t.integers("bytes", 1, 64, 0, kU8))
      object.bytes.push_back(static_cast<uint8_t>(b));
  } else {
    // size applies only without bytes and defaults to 4. Beside bytes it is never asked for, so
    // finish() refuses it as an unknown key.
    int64_t size = t.integer("size", 1, 4, 4);
    if (size == 3)
      t.refuse("size", "must be 1, 2 or 4");
    // high is 255, 65535 or 0xFFFFFFFF, and the lowest value accepted below is -(high/2)-1, i.e.
    // -128, -32768 or -2147483648.
    int64_t high = size == 4 ? kU32 : (int64_t{1} << (8 * size)) - 1;
    // A negative value of its size is its two's complement (currents).
    int64_t value = t.required_integer("value", -(high / 2) - 1, high);
    // A negative value keeps only its low bytes: -5 at size 2 is cast to 0xFFFF...FFFB, of which
    // little_endian keeps FB FF.
    object.bytes = little_endian(static_cast<uint64_t>(value), static_cast<size_t>(size));
  }
  t.finish();
  return object;
}

void read_bridge(Table &t, BridgeDesc &bridge) {
  std::string mac = t.required_text("mac");
  // A failed parse may already have written some bytes into bridge.mac; the refusal discards the
  // whole description anyway.
  if (!parse_hex_bytes(mac, bridge.mac, 6))
    t.refuse("mac", "\"" + mac + "\" is not six hexadecimal bytes (00:50:C2:7A:01:F3)");
  std::string ip = t.required_text("ip");
  if (!parse_ip(ip, bridge.ip))
    t.refuse("ip", "\"" + ip + "\" is not an IPv4 address (192.168.7.20)");
  // firmware is [major, minor]. Without it, BridgeDesc keeps its own values.
  if (auto firmware = t.integers("firmware", 2, 2, 0, kU8); !firmware.empty()) {
    bridge.fw_major = static_cast<uint8_t>(firmware[0]);
    bridge.fw_minor = static_cast<uint8_t>(firmware[1]);
  }
  if (t.has("configuration")) {
    // Both elements are first allowed up to 32 bits, so a setting above a byte gets its own
    // message below instead of a range error on the element.
    auto config = t.integers("configuration", 2, 2, 0, kU32);
    if (config[0] > kU8)
      t.refuse("configuration", "its setting " + std::to_string(config[0]) + " is outside 0..255");
    bridge.config_setting = static_cast<uint8_t>(config[0]);
    bridge.config_value = static_cast<uint32_t>(config[1]);
  }
  bridge.error = static_cast<uint32_t>(t.integer("error", 0, kU32, 0));
  // -1, as with set_last_error, means the error never clears.
  bridge.resets_to_clear =
      static_cast<int32_t>(t.integer("error_clears_after_resets", -1, 1000, 0));
  // Without a status key the bridge reports 0x08.
  bridge.status = static_cast<uint8_t>(t.integer("status", 0, kU8, 0x08));
  bridge.ramp_busy_polls = static_cast<int32_t>(t.integer("ramp_busy_polls", 0, 1000, 0));
  t.finish();
}

NodeDesc read_node(Table &t) {
  NodeDesc node;
  node.id = static_cast<uint8_t>(t.required_integer("id", 1, 127));
  // The default product ID follows the node id: node 5 gets 0x1005.
  node.product_id = static_cast<uint32_t>(t.integer("product_id", 0, kU32, 0x1000 + node.id));
  if (auto version = t.integers("version", 2, 2, 0, kU16); !version.empty()) {
    node.major = static_cast<uint16_t>(version[0]);
    node.minor = static_cast<uint16_t>(version[1]);
  }
  node.find_status = static_cast<uint8_t>(t.integer("find_status", 0, kU8, 2));
  // -1 is accepted here; it is also what the never_operational fault sets.
  node.operational_after = static_cast<int32_t>(t.integer("operational_after_polls", -1, 1000, 0));
  node.state_before = static_cast<uint8_t>(t.integer("state_before", 0, kU8, 127));
  node.missing = t.boolean("missing", false);
  node.motion_polls = static_cast<int32_t>(t.integer("motion_polls", 0, 1000, 0));
  node.spin_up_polls = static_cast<int32_t>(t.integer("spin_up_polls", 0, 1000, 0));
  // Each object table is checked by read_object, whose messages carry paths such as
  // node[1].objects[2].index.
  for (Table &object : t.tables("objects"))
    node.objects.push_back(read_object(object));
  t.finish();
  return node;
}

HomingDesc read_homing(Table &t) {
  HomingDesc homing;
  // All four keys pass through has(), so whichever unit is used, finish() does not also refuse the
  // other.
  bool polls = t.has("search_polls") || t.has("move_polls");
  bool ms = t.has("search_ms") || t.has("move_ms");
  // The refusal names the ms key, since polls are the unit used when neither kind is given.
  if (polls && ms)
    t.refuse(t.has("search_ms") ? "search_ms" : "move_ms", "cannot stand beside polls");
  homing.in_ms = ms;
  const char *search = ms ? "search_ms" : "search_polls";
  const char *move = ms ? "move_ms" : "move_polls";
  // Polls are capped at 1000 and milliseconds at a day.
  int64_t high = ms ? kMaxMs : 1000;
  homing.search = static_cast<int32_t>(t.integer(search, 0, high, 1));
  homing.move = static_cast<int32_t>(t.integer(move, 0, high, 1));
  std::string result = t.text("result", "found");
  if (result != "found" && result != "failed")
    t.refuse("result", "must be \"found\" or \"failed\"");
  // The codes match set_homing's home_result: 0x00 found, 0x10 failed.
  homing.result = result == "found" ? 0x00 : 0x10;
  t.finish();
  return homing;
}

// --- Events -------------------------------------------------------------

constexpr uint32_t kFirstPdo = 0x180;
constexpr uint32_t kSecondPdo = 0x280;
constexpr uint32_t kEmergency = 0x80;

// The COB-ID is the function code ORed with the node id: wand key node 73 gives 0x180|0x49 =
// 0x1C9, and the ND wheel gives 0x280|64 = 0x2C0.
void event_pdo(EventDesc &event, uint32_t function, uint8_t node) {
  event.is_pdo = true;
  event.node = node;
  event.cob_id = function | node;
}

// Appends a one-byte object update at subindex 0 to the event.
void update(EventDesc &event, uint16_t index, uint8_t value) {
  event.updates.push_back(ObjectDesc{index, 0, {value}});
}

// Each kind of event: how its keys become a PDO or an emergency.
using EventReader = void (*)(Table &, EventDesc &);

// Pairs a kind's name in the description with the reader of its keys.
struct EventKind {
  const char *name;
  EventReader read;
};

void read_wand_key(Table &t, EventDesc &e) {
  // Only nodes 72 and 73 are accepted, and 72 is the default.
  int64_t node = t.integer("node", 72, 73, 72);
  event_pdo(e, kFirstPdo, static_cast<uint8_t>(node));
  e.data[0] = static_cast<uint8_t>(t.required_integer("key", 1, 3));
}

void read_emergency(Table &t, EventDesc &e) {
  e.is_pdo = false;
  e.node = static_cast<uint8_t>(t.required_integer("node", 1, 127));
  // Emergency COB-ID 0x80 ORed with the node, e.g. node 5 gives 0x85. code and register fill the
  // other two fields.
  e.first = kEmergency | e.node;
  e.second = static_cast<uint32_t>(t.integer("code", 0, kU16, 0));
  e.byte_value = static_cast<uint8_t>(t.integer("register", 0, kU8, 0));
  // Up to 12 bytes go to the front of emcy_data; bytes past the given count are not written here.
  auto data = t.integers("data", 0, 12, 0, kU8);
  std::copy(data.begin(), data.end(), e.emcy_data);
}

void read_ring_spot(Table &t, EventDesc &e) {
  event_pdo(e, kSecondPdo, 68);
  // The report code goes in data byte 2 and the status in byte 0.
  e.data[2] = static_cast<uint8_t>(t.required_integer("report", 1, 2));
  e.data[0] = static_cast<uint8_t>(t.integer("status", 0, kU8, 0));
}

void read_nd_wheel(Table &t, EventDesc &e) {
  event_pdo(e, kSecondPdo, 64);
  e.data[0] = static_cast<uint8_t>(t.required_integer("status", 0, kU8));
}

void read_focus(Table &t, EventDesc &e) {
  event_pdo(e, kFirstPdo, 64);
  e.data[0] = static_cast<uint8_t>(t.integer("value", 0, kU8, 0));
}

void read_zoom(Table &t, EventDesc &e) {
  event_pdo(e, kSecondPdo, 63);
  e.data[0] = static_cast<uint8_t>(t.integer("status", 0, kU8, 0));
  e.data[1] = static_cast<uint8_t>(t.required_integer("code", 0, 15));
  // The zoom code is also set as the one-byte object 0x2012/0.
  update(e, 0x2012, e.data[1]);
}

void read_turret(Table &t, EventDesc &e) {
  event_pdo(e, kFirstPdo, 63);
  e.data[0] = static_cast<uint8_t>(t.required_integer("position", 0, kU8));
  // The position is also set as the one-byte object 0x2002/0.
  update(e, 0x2002, e.data[0]);
}

void read_pdo(Table &t, EventDesc &e) {
  e.is_pdo = true;
  e.cob_id = static_cast<uint32_t>(t.required_integer("cob_id", 0, 0x7FF));
  // The node is the COB-ID's low 7 bits: 0x1C9 & 0x7F = 0x49 = 73.
  e.node = static_cast<uint8_t>(e.cob_id & 0x7F);
  auto data = t.integers("data", 0, 8, 0, kU8);
  std::copy(data.begin(), data.end(), e.data);
}

// The order here is the order in which kind_names lists the kinds when a kind is refused.
constexpr std::array<EventKind, 8> kEventKinds = {{
    {"wand_key", read_wand_key},
    {"emergency", read_emergency},
    {"ring_spot", read_ring_spot},
    {"nd_wheel", read_nd_wheel},
    {"focus", read_focus},
    {"zoom", read_zoom},
    {"turret", read_turret},
    {"pdo", read_pdo},
}};

// Linear search by name; nullptr when no kind matches.
template <size_t N, typename Kind>
const Kind *find_kind(const std::array<Kind, N> &kinds, const std::string &name) {
  for (const Kind &kind : kinds)
    if (name == kind.name)
      return &kind;
  return nullptr;
}

// Joins the names with ", ", e.g. "wand_key, emergency, ...".
template <size_t N, typename Kind> std::string kind_names(const std::array<Kind, N> &kinds) {
  std::string names;
  for (const Kind &kind : kinds)
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  return names;
}

EventDesc read_event(Table &t) {
  EventDesc event;
  event.kind = t.required_text("kind");
  const EventKind *kind = find_kind(kEventKinds, event.kind);
  if (!kind)
    t.refuse("kind", "\"" + event.kind + "\" is not one of " + kind_names(kEventKinds));
  // The kind is read first so its reader can take its own keys. finish() comes last, so a key that
  // only another kind has (e.g. "key" on an nd_wheel) is refused.
  kind->read(t, event);
  // Timing keys that every kind shares, read after the kind's own keys.
  event.at_ms = static_cast<uint32_t>(t.integer("at_ms", 0, kMaxMs, 0));
  event.repeat = static_cast<uint32_t>(t.integer("repeat", 1, kMaxRepeat, 1));
  event.interval_ms = static_cast<uint32_t>(t.integer("interval_ms", 0, kMaxMs, 0));
  t.finish();
  return event;
}

// --- Faults -------------------------------------------------------------

// The bridge calls a fault may name.
constexpr std::array<const char *, 17> kBridgeCalls = {"CAN_EnumerateBridges",
                                                       "CAN_Connect",
                                                       "CAN_Disconnect",
                                                       "CAN_GetFirmwareVersion",
                                                       "CAN_GetBridgeConfiguration",
                                                       "CAN_SetBridgeConfiguration",
                                                       "CAN_GetLastBridgeError",
                                                       "CAN_ResetBridge",
                                                       "CAN_EnumerateNodes",
                                                       "CAN_FindNode",
                                                       "CAN_GetNodeState",
                                                       "CAN_SDORead",
                                                       "CAN_SDOWrite",
                                                       "CAN_RegisterPDO",
                                                       "CAN_UnregisterPDOs",
                                                       "CAN_RegisterEvents",
                                                       "CAN_GetPDO"};

// The first node with the id, or nullptr. read_instrument also uses it to find duplicates.
NodeDesc *described_node(InstrumentDesc &desc, uint8_t id) {
  for (NodeDesc &node : desc.nodes)
    if (node.id == id)
      return &node;
  return nullptr;
}

// Faults on a described node change the node itself.
NodeDesc &fault_node(Table &t, InstrumentDesc &desc) {
  // The node must be described. read_instrument reads every [[node]] before any [[fault]], so
  // where the fault stands in the file does not matter.
  auto id = static_cast<uint8_t>(t.required_integer("node", 1, 127));
  NodeDesc *node = described_node(desc, id);
  if (!node)
    t.refuse("node", "node " + std::to_string(id) + " is not described");
  return *node;
}

// The first three kinds change fields of a described node and add no FaultDesc; the other three
// append one to desc.faults.
void read_fault(Table &t, InstrumentDesc &desc) {
  std::string kind = t.required_text("kind");
  FaultDesc fault;
  if (kind == "node_missing") {
    fault_node(t, desc).missing = true;
  } else if (kind == "never_operational") {
    fault_node(t, desc).operational_after = -1;
  } else if (kind == "not_found") {
    // not_found defaults to status 0, while a node's find_status defaults to 2 (found).
    fault_node(t, desc).find_status = static_cast<uint8_t>(t.integer("status", 0, kU8, 0));
  } else if (kind == "sdo_abort") {
    fault.kind = FaultKind::sdo_abort;
    fault.node = static_cast<uint8_t>(t.required_integer("node", 1, 127));
    fault.index = static_cast<uint16_t>(t.required_integer("index", 0, kU16));
    fault.subindex = static_cast<uint8_t>(t.integer("subindex", 0, kU8, 0));
    // Defaults: abort code 0x08000000, transfer result 0, and times -1 (every transfer).
    fault.abort_code = static_cast<uint32_t>(t.integer("code", 0, kU32, 0x08000000));
    fault.transfer_result = static_cast<int32_t>(t.integer("transfer_result", kI32Min, kI32Max, 0));
    // The transfer result 1 would mean a finished transfer, so it is refused.
    if (fault.transfer_result == 1)
      t.refuse("transfer_result", "1 is a finished transfer, not an abort");
    fault.times = static_cast<int32_t>(t.integer("times", -1, kI32Max, -1));
    desc.faults.push_back(fault);
  } else if (kind == "call_fails") {
    fault.kind = FaultKind::call_fails;
    fault.call = t.required_text("call");
    if (std::find_if(kBridgeCalls.begin(), kBridgeCalls.end(),
                     [&](const char *c) { return fault.call == c; }) == kBridgeCalls.end())
      t.refuse("call", "\"" + fault.call + "\" is not a bridge call");
    // Defaults: fail from the first call (nth 1), answer -1, and fail once.
    fault.nth = static_cast<int32_t>(t.integer("nth", 1, kI32Max, 1));
    fault.result = static_cast<int32_t>(t.integer("result", kI32Min, kI32Max, -1));
    if (fault.result == 1)
      t.refuse("result", "1 is success, not a failure");
    fault.times = static_cast<int32_t>(t.integer("times", -1, kI32Max, 1));
    desc.faults.push_back(fault);
  } else if (kind == "pdo_overrun") {
    fault.kind = FaultKind::pdo_overrun;
    fault.at_ms = static_cast<uint32_t>(t.integer("at_ms", 0, kMaxMs, 0));
    desc.faults.push_back(fault);
  } else {
    t.refuse("kind", "\"" + kind +
                         "\" is not one of node_missing, never_operational, not_found, "
                         "sdo_abort, call_fails, pdo_overrun");
  }
  // Checked once after the branches, so a times of 0 is refused for any fault kind.
  if (fault.times == 0)
    t.refuse("times", "0 would never happen");
  t.finish();
}

// --- Serial devices -----------------------------------------------------

constexpr std::array<const char *, 6> kSerialKinds = {
    "wave_monitor", "temp_controller", "metronics", "heid", "instrument_board", "quiet"};

// The kind must be one of kSerialKinds; the optional setup strings are passed on unchecked.
SerialDesc read_serial(Table &t) {
  SerialDesc serial;
  serial.kind = t.required_text("kind");
  if (!serial_kind_known(serial.kind))
    t.refuse("kind", "\"" + serial.kind +
                         "\" is not one of wave_monitor, temp_controller, metronics, heid, "
                         "instrument_board, quiet");
  // name defaults to the kind, e.g. "heid".
  serial.name = t.text("name", serial.kind);
  serial.setup = t.strings("setup");
  t.finish();
  return serial;
}

// --- A guard for the parser ---------------------------------------------

// toml++ 3.3 (the version Debian ships) has two inputs it does not survive:
// - it enters its key reader from a table header without checking the
//   key's first character, and asserts (or, built without assertions,
//   assumes) that it is a key's: "[#", "[[=" or "[[[1]]]" (fixed upstream
//   in toml++ pull request 301);
// - its test for non-ASCII blanks reaches an unreachable branch for the
//   characters U+00A1 to U+049A where it looks for blanks (outside strings
//   and comments), undefined behaviour.
// A description is untrusted input, so both are refused before the parser
// sees them. Neither refusal turns a valid TOML 1.0 document away: its
// headers begin with keys, and outside strings and comments it is ASCII.
// The scan follows just enough of TOML for that: strings, comments,
// brackets and where headers can stand (a line's first character outside
// brackets).
struct ScanProblem {
  // Line of the refused character, counted as the scan goes.
  uint32_t line;
  const char *reason;
};

// Makes one forward pass over the raw text before toml++ parses it, tracking the position, the
// line and the depth of open brackets and braces.
class ParserGuard {
public:
  explicit ParserGuard(std::string_view text) : text_(text) {}

  // line_start stays true across blanks, so an indented header is checked too; any other character
  // clears it.
  std::optional<ScanProblem> first_problem() {
    bool line_start = true;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        line_start = true;
        ++pos_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      // At depth 0 only, so a '[' opening an array on a continuation line of a multi-line value is
      // not taken for a header.
      if (line_start && depth_ == 0 && c == '[' && !header_begins_with_key())
        return ScanProblem{line_, "a table header must begin with a key"};
      // Only reached outside strings and comments, because step() consumes those whole.
      if (static_cast<unsigned char>(c) >= 0x80)
        return ScanProblem{line_, "characters beyond ASCII belong in strings and comments"};
      line_start = false;
      step(c);
    }
    return std::nullopt;
  }

private:
  // After the '[' and an optional second one, and after blanks, the first character must begin a
  // bare or quoted key. A third '[' fails because it is no key character.
  bool header_begins_with_key() const {
    size_t p = pos_ + 1;
    if (p < text_.size() && text_[p] == '[')
      ++p;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t'))
      ++p;
    if (p >= text_.size())
      return true; // the parser reports the end of the text itself
    unsigned char k = static_cast<unsigned char>(text_[p]);
    return std::isalnum(k) || k == '_' || k == '-' || k == '"' || k == '\'';
  }

  // One token outside strings: a comment, a string, or a bracket.
  void step(char c) {
    // A comment stops before its newline, so the main loop still counts the line.
    if (c == '#') {
      while (pos_ < text_.size() && text_[pos_] != '\n')
        ++pos_;
    } else if (c == '"' || c == '\'') {
      skip_string(c);
    } else {
      // Brackets and braces share one counter; both only need to show whether the scan is inside a
      // value.
      depth_ += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
      ++pos_;
    }
  }

  void skip_string(char quote) {
    const std::string triple(3, quote);
    // Three quotes in a row open a multi-line string; an empty string ("" or '') is not followed
    // by a third quote and is read as a one-line string.
    const bool multi = text_.substr(pos_, 3) == triple;
    pos_ += multi ? 3 : 1;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // Escapes exist only in double-quoted strings. The backslash and the next character are
      // skipped together, so \" does not end the string. A backslash at line end in a multi-line
      // string still counts the newline.
      if (c == '\\' && quote == '"') {
        line_ += pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
        pos_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi)
          return; // an open string ends at its line; the parser reports it
        ++line_;
      }
      // A multi-line string needs three closing quotes; a one-line string ends at one.
      if (multi ? text_.substr(pos_, 3) == triple : c == quote) {
        pos_ += multi ? 3 : 1;
        return;
      }
      ++pos_;
    }
  }

  // A view: the text must outlive the guard, which parse_description's argument does.
  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  int depth_ = 0;
};

// --- The acquisition library -------------------------------------------

#define FERRY_ACQ_ENTRY_NAME(name) #name,
// ACQ_DLL_ENTRY_POINTS applies FERRY_ACQ_ENTRY_NAME to each entry point, giving one name string
// per entry point.
constexpr const char *kAcquisitionCalls[] = {ACQ_DLL_ENTRY_POINTS(FERRY_ACQ_ENTRY_NAME)};
#undef FERRY_ACQ_ENTRY_NAME

AcquisitionDesc read_acquisition(Table &t) {
  AcquisitionDesc acq;
  acq.devices = static_cast<int32_t>(t.integer("devices", 0, 16, 1));
  // cameras is engaged only when the key is present, so an empty array stays distinct from no key
  // at all.
  if (t.has("cameras")) {
    acq.cameras.emplace();
    for (Table &camera : t.tables("cameras")) {
      CameraDesc c;
      c.id = static_cast<int32_t>(camera.required_integer("id", 0, kI32Max));
      c.modes = static_cast<int32_t>(camera.integer("modes", 1, 64, 1));
      // Each camera table is finished, so unknown keys in it are refused.
      camera.finish();
      acq.cameras->push_back(c);
    }
  }
  for (const auto &[name, value] : t.integer_table("numbers", kI32Min, kI32Max))
    acq.numbers.emplace_back(name, static_cast<int32_t>(value));
  // fail maps acquisition entry points to a count of at least 1; the name is checked against
  // kAcquisitionCalls below.
  for (const auto &[name, value] : t.integer_table("fail", 1, kI32Max)) {
    if (std::find_if(std::begin(kAcquisitionCalls), std::end(kAcquisitionCalls),
                     [&](const char *c) { return name == c; }) == std::end(kAcquisitionCalls))
      throw Refusal{t.line_of_key("fail"), t.key_path("fail." + name),
                    "is not an entry point of the acquisition library"};
    acq.failing.emplace_back(name, static_cast<int32_t>(value));
  }
  t.finish();
  return acq;
}

InstrumentDesc read_instrument(const toml::table &root) {
  InstrumentDesc desc;
  // The root table's path is empty, so top-level keys appear alone in messages.
  Table top(root, "");
  if (auto instrument = top.table("instrument")) {
    desc.name = instrument->text("name", "");
    desc.system_type = static_cast<int32_t>(instrument->integer("system_type", 0, 255, 0));
    instrument->finish();
  }
  auto bridge = top.table("bridge");
  if (!bridge)
    throw Refusal{1, "bridge", "is required"};
  read_bridge(*bridge, desc.bridge);
  for (Table &node : top.tables("node")) {
    NodeDesc read = read_node(node);
    // A duplicate id is refused at the id of the second node that has it.
    if (described_node(desc, read.id))
      node.refuse("id", "node " + std::to_string(read.id) + " is described twice");
    desc.nodes.push_back(std::move(read));
  }
  if (auto homing = top.table("homing"))
    desc.homing = read_homing(*homing);
  for (Table &event : top.tables("event"))
    desc.events.push_back(read_event(event));
  // Faults come after every node, so fault_node finds nodes wherever they stand in the file.
  for (Table &fault : top.tables("fault"))
    read_fault(fault, desc);
  for (Table &serial : top.tables("serial"))
    desc.serial.push_back(read_serial(serial));
  if (auto acquisition = top.table("acquisition"))
    desc.acquisition = read_acquisition(*acquisition);
  // Refuses any top-level key that no reader above asked for.
  top.finish();
  return desc;
}

} // namespace

// Exact, case-sensitive match against kSerialKinds.
bool serial_kind_known(std::string_view kind) {
  return std::find(kSerialKinds.begin(), kSerialKinds.end(), kind) != kSerialKinds.end();
}

// Runs guard, parser and reader in that order; every failure becomes one DescriptionError line of
// the form "FILE:LINE: reason" or "FILE:LINE: KEY: reason".
DescriptionResult parse_description(std::string_view text, std::string_view file_name) {
  const std::string file(file_name);
  try {
    // The guard runs first, so toml::parse never receives the inputs the guard refuses.
    if (std::optional<ScanProblem> problem = ParserGuard(text).first_problem())
      return DescriptionError{file + ":" + std::to_string(problem->line) + ": " + problem->reason};
    toml::table root = toml::parse(text, file_name);
    return read_instrument(root);
  } catch (const toml::parse_error &error) {
    return DescriptionError{file + ":" + std::to_string(error.source().begin.line) + ": " +
                            std::string(error.description())};
  } catch (const Refusal &refusal) {
    return DescriptionError{file + ":" + std::to_string(refusal.line) + ": " + refusal.key + ": " +
                            refusal.reason};
  } catch (const std::exception &error) {
    // Any other exception has no line to report; only the file name and the exception's message
    // are given.
    return DescriptionError{file + ": " + error.what()};
  }
}

DescriptionResult read_description_file(const std::string &path) {
  // Binary mode passes "\r" through unchanged; the guard treats it as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return DescriptionError{path + ": cannot be opened"};
  std::ostringstream text;
  text << in.rdbuf();
  // bad() marks a read failure; other stream flags are not treated as errors.
  if (in.bad())
    return DescriptionError{path + ": cannot be read"};
  // The path given stands for the file name in every message.
  return parse_description(text.str(), path);
}

} // namespace ferry::sim
