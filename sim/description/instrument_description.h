#pragma once
// The description of a whole simulated instrument: the bridge, its CAN
// nodes with their objects and behaviours, the events it sends, its faults
// and its serial devices. It is read from a TOML file (the format is
// documented in docs/simulated-instrument.md) into plain records that the
// simulated bridge library and the ferry-sim program play back.
//
// Reading is all or nothing: a description either comes back whole or not
// at all, with one message naming the file, the line and the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferry::sim {

struct ObjectDesc {
  uint16_t index = 0;
  uint8_t subindex = 0;
  // Little-endian, as the node transfers it.
  std::vector<uint8_t> bytes;
};

struct NodeDesc {
  uint8_t id = 0;
  uint32_t product_id = 0;
  uint16_t major = 1;
  uint16_t minor = 0;
  // What CAN_FindNode reports (2: found) and how many CAN_GetNodeState
  // polls it takes to show operational (-1: never), with the state shown
  // before.
  uint8_t find_status = 2;
  int32_t operational_after = 0;
  uint8_t state_before = 127;
  // Listed, but not on the bus.
  bool missing = false;
  // Motor-2 status reads that show moving after a current write.
  int32_t motion_polls = 0;
  // Reads of the disk's actual velocity (0x2005/0) until it reaches its
  // target velocity after the disk is started.
  int32_t spin_up_polls = 0;
  std::vector<ObjectDesc> objects;
};

// ND wheel homing: the search, then the move to the first position,
// counted in status reads or in milliseconds; the home found (0x00) or
// failed (0x10).
struct HomingDesc {
  bool in_ms = false;
  int32_t search = 0;
  int32_t move = 0;
  uint8_t result = 0x00;
};

struct BridgeDesc {
  uint8_t mac[6] = {};
  uint8_t ip[4] = {};
  uint8_t fw_major = 1;
  uint8_t fw_minor = 0;
  uint8_t config_setting = 0;
  uint32_t config_value = 0;
  // CAN_GetLastBridgeError reports error until resets_to_clear resets
  // (-1: never clears).
  uint32_t error = 0;
  int32_t resets_to_clear = 0;
  // Bridge status byte (node 127, 0x2010/1).
  uint8_t status = 0x08;
  // Ramp status reads that show busy after a ramp start.
  int32_t ramp_busy_polls = 0;
};

// One PDO or emergency the instrument sends, at_ms after the host's
// handlers are registered (the power-on), repeated `repeat` times
// interval_ms apart.
struct EventDesc {
  std::string kind;
  bool is_pdo = true;
  uint32_t cob_id = 0;
  uint8_t data[8] = {};
  // Emergency: the two values, 12 data bytes and the byte.
  uint32_t first = 0;
  uint32_t second = 0;
  uint8_t emcy_data[12] = {};
  uint8_t byte_value = 0;
  uint32_t at_ms = 0;
  uint32_t repeat = 1;
  uint32_t interval_ms = 0;
  // Data bytes written to the sending node's objects as it reports
  // (a turret or zoom change moves the position it reads).
  std::vector<ObjectDesc> updates;
  uint8_t node = 0;
};

enum class FaultKind { sdo_abort, call_fails, pdo_overrun };

struct FaultDesc {
  FaultKind kind = FaultKind::sdo_abort;
  // sdo_abort: the object, the abort code and the transfer result.
  uint8_t node = 0;
  uint16_t index = 0;
  uint8_t subindex = 0;
  uint32_t abort_code = 0;
  int32_t transfer_result = 0;
  // call_fails: the entry point and its result at the nth call.
  std::string call;
  int32_t result = -1;
  int32_t nth = 1;
  // How many times (-1: from then on).
  int32_t times = 1;
  // pdo_overrun: when, after the power-on.
  uint32_t at_ms = 0;
};

// A serial device that ferry-sim serves: its kind, control commands that
// set it up, and a fault.
struct SerialDesc {
  std::string name;
  std::string kind;
  std::vector<std::string> setup;
};

// The acquisition library's system (the fake CvAcq library plays it): its
// acquisition devices, cameras with their input modes, the numbers its
// device queries answer, and entry points that fail with an error number.
struct CameraDesc {
  int32_t id = 0;
  int32_t modes = 1;
};

struct AcquisitionDesc {
  int32_t devices = 1;
  std::optional<std::vector<CameraDesc>> cameras;
  std::vector<std::pair<std::string, int32_t>> numbers;
  std::vector<std::pair<std::string, int32_t>> failing;
};

struct InstrumentDesc {
  std::string name;
  // The host configuration this instrument fits (documentation for the
  // host; the simulator does not read it).
  int32_t system_type = 0;
  BridgeDesc bridge;
  std::vector<NodeDesc> nodes;
  std::optional<HomingDesc> homing;
  std::vector<EventDesc> events;
  std::vector<FaultDesc> faults;
  std::vector<SerialDesc> serial;
  std::optional<AcquisitionDesc> acquisition;
};

// Why a description was refused: "FILE:LINE: KEY: reason".
struct DescriptionError {
  std::string message;
};

using DescriptionResult = std::variant<InstrumentDesc, DescriptionError>;

// Reads a description from its text; file_name names it in the message.
DescriptionResult parse_description(std::string_view text, std::string_view file_name);
// Reads the description file at path.
DescriptionResult read_description_file(const std::string &path);

// The kinds of serial device a description may name.
bool serial_kind_known(std::string_view kind);

} // namespace ferry::sim
