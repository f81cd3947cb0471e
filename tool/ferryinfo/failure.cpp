/*
 * Turns a failed check, read or write into a Failure: an exit status, an error catalogue code and
 * a sentence naming the file. check_input runs before reading, and explain_read_failure
 * afterwards, choosing by code and by file kind. The read explanations recount, from the file's
 * first bytes and size, how many bytes the header said were needed. Some of these sentences end in
 * ", " so that has_bytes can finish them. failure_text lays a Failure out as the lines written to
 * standard error.
 */
#include "tool/ferryinfo/failure.h"
#include "tool/ferryinfo/text_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/files.h"
#include "platform/files.h"

namespace ferry::info {

namespace {

std::string quoted(const std::string &path) {
  return "\"" + path + "\"";
}

// What the system says of an error number, in lower case as part of a
// sentence ("permission denied").
std::string system_words(int sys_error) {
  // Only the first letter is lowered, and only when the second is not a capital: "No such file"
  // becomes "no such file", while a message opening with an all-capital word is left as it is.
  std::string words = std::strerror(sys_error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z' &&
      (words.size() < 2 || words[1] < 'A' || words[1] > 'Z'))
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// The kinds of file that are not regular files, by their type bits.
struct FileTypeName {
  uint32_t bits;
  const char *name;
};
// Matched against the whole value; any other value, 0 included, gives the generic phrase.
constexpr FileTypeName kFileTypes[] = {
    {0x4000, "a directory"}, {0x2000, "a character device"}, {0x6000, "a block device"},
    {0x1000, "a pipe"},      {0xC000, "a socket"},
};

const char *file_type_name(uint32_t bits) {
  for (const FileTypeName &t : kFileTypes)
    if (t.bits == bits)
      return t.name;
  return "something other than a file";
}

// HDP data types, as a user reads them.
constexpr const char *kHdpDataTypes[] = {
    "",
    "light levels",
    "converted phases",
    "unsquared phase data",
    "phase data",
    "a point spread function",
    "a modulation transfer function",
};

std::string hdp_type_name(int type) {
  // Index 0 is never returned because type starts at 1; any type past the table is "unknown".
  if (type >= 1 && type < int(std::size(kHdpDataTypes)))
    return kHdpDataTypes[type];
  return "unknown";
}

// The HDP header's length and where it keeps the phase window (y origin,
// x origin, rows, columns), by format code and data type. The reader has
// the same table; a report of a short file needs it to count the bytes.
struct HdpLayout {
  int format;
  size_t header_bytes, window_type3, window_type4;
};
// For format 2 the header has 174 bytes and the window starts at byte 156 for data type 3 or byte
// 166 for type 4; rows are 4 bytes and columns 6 bytes past that start.
constexpr HdpLayout kHdpLayouts[] = {{2, 174, 156, 166}, {3, 186, 168, 178}};

const HdpLayout *hdp_layout(int format) {
  for (const HdpLayout &l : kHdpLayouts)
    if (l.format == format)
      return &l;
  return nullptr;
}

// Data file headers: 834 bytes, 4096 for the format-3 magic number.
uint32_t data_header_bytes(const LeadBytes &lead) {
  // Compares the first four bytes, read big-endian, with the format-3 magic number.
  return lead_be(lead, 0, 4) == DATA_FILE_MAGIC_FORMAT_3 ? 4096 : 834;
}

Failure read_failure(u_err_t code, std::string reason) {
  return {FERRYINFO_READ_FAILED, code, std::move(reason)};
}

std::string has_bytes(const LeadBytes &lead) {
  return format("the file has %lld", static_cast<long long>(lead.file_size));
}

// A short header or short arrays are explained with byte counts; any other code falls back to the
// reader's own message.
Failure data_file_failure(const std::string &name, const ShownFile &f, u_err_t code) {
  const LeadBytes &lead = f.lead;
  if (code == ERR_PREMATURE_EOF)
    return read_failure(code,
                        format("%s is too short for a data file's header: it needs %u bytes, ",
                               name.c_str(), data_header_bytes(lead)) +
                            has_bytes(lead));
  if (code == ERR_CORRUPT_DATA_FILE) {
    // Big-endian 4-byte sizes at offsets 6, 60 and 72, summed in 64 bits so the sum cannot
    // overflow: a header of 834, intensity of 1000 and phase of 4000 bytes need 5834.
    const uint64_t header = lead_be(lead, 6, 4), intens = lead_be(lead, 60, 4),
                   phase = lead_be(lead, 72, 4);
    return read_failure(
        code, format("%s is too short for its arrays: its %llu-byte header announces an "
                     "intensity array of %llu bytes and a phase array of %llu bytes, %llu bytes "
                     "in all; ",
                     name.c_str(), (unsigned long long)header, (unsigned long long)intens,
                     (unsigned long long)phase, (unsigned long long)(header + intens + phase)) +
                  has_bytes(lead));
  }
  std::string said = f.reader_message;
  // The reader's message is trimmed of line ends, asterisks and spaces at its end, then of
  // asterisks and spaces at its start; if nothing is left, no quotation is added.
  while (!said.empty() && (said.back() == '\n' || said.back() == '*' || said.back() == ' '))
    said.pop_back();
  said.erase(0, said.find_first_not_of("* "));
  return read_failure(code, name + " is not a data file that can be read" +
                                (said.empty() ? "" : ": " + said));
}

// The checks run in a fixed order: empty file, unknown format, short header, data type other than
// 3 or 4, short samples, empty window; a later check relies on the earlier ones having passed.
Failure hdp_failure(const std::string &name, const ShownFile &f, u_err_t code) {
  const LeadBytes &lead = f.lead;
  if (lead.bytes.empty())
    return read_failure(code, name + " is empty: neither a binary data file nor an HDP file");
  const HdpLayout *layout = hdp_layout(f.hdp_format);
  if (!layout)
    return read_failure(code, name +
                                  " is neither a binary data file nor an HDP file: it begins "
                                  "with " +
                                  describe_first_bytes(lead));
  if (code == ERR_PREMATURE_EOF)
    return read_failure(code, format("%s is too short for the header of an HDP file of format "
                                     "%d: it needs %zu bytes, ",
                                     name.c_str(), layout->format, layout->header_bytes) +
                                  has_bytes(lead));
  const int type = f.hdp_data_type;
  if (type != 3 && type != 4)
    return read_failure(code, format("%s holds no phase data: its data type is %d (%s); only 3 "
                                     "(unsquared phase data) and 4 (phase data) can be shown",
                                     name.c_str(), type, hdp_type_name(type).c_str()));
  const size_t window = type == 3 ? layout->window_type3 : layout->window_type4;
  // Read as signed 16-bit values, so 0xFFFF shows as -1 rows.
  const int rows = int16_t(lead_be(lead, window + 4, 2)),
            columns = int16_t(lead_be(lead, window + 6, 2));
  if (code == ERR_CORRUPT_DATA_FILE) {
    // Computed in long long: format 2 with 100 rows of 200 columns needs 174 + 2 * 20000 = 40174
    // bytes.
    const long long need = (long long)layout->header_bytes + 2LL * rows * columns;
    return read_failure(code, format("%s is too short for its samples: its %zu-byte header and "
                                     "%d x %d samples of 2 bytes need %lld bytes, ",
                                     name.c_str(), layout->header_bytes, rows, columns, need) +
                                  has_bytes(lead));
  }
  if (code == ERR_NOT_A_DATA_FILE)
    return read_failure(code, format("%s has a window of %d rows and %d columns, which holds no "
                                     "samples",
                                     name.c_str(), rows, columns));
  return read_failure(code, "there was an error reading the file " + name);
}

} // namespace

Failure check_input(const char *path) {
  const std::string name = quoted(path);
  if (!is_regular_file(path)) {
    uint32_t bits = 0;
    // Cleared first so that, if plat_file_type fails without setting errno, the path is reported
    // as missing instead of as a stale error.
    errno = 0;
    if (plat_file_type(path, &bits))
      return {FERRYINFO_NO_INPUT, ERR_CANT_OPEN_FILE,
              name + " is " + file_type_name(bits) + ", not a regular file"};
    if (errno == 0 || errno == ENOENT || errno == ENOTDIR)
      return {FERRYINFO_NO_INPUT, ERR_CANT_OPEN_FILE, name + " does not exist"};
    return {FERRYINFO_NO_INPUT, ERR_CANT_OPEN_FILE,
            name + " cannot be examined: " + system_words(errno)};
  }
  errno = 0;
  // Opened only to test that it can be read; UniqueFile closes it when the function returns.
  ferry::UniqueFile f(u_fopen_path_text(path, "rb"));
  if (!f)
    return {FERRYINFO_NO_INPUT, ERR_CANT_OPEN_FILE,
            name + " cannot be read: " + system_words(errno ? errno : EACCES)};
  return {};
}

Failure explain_read_failure(const char *path, const ShownFile &file, u_err_t code) {
  const std::string name = quoted(path);
  // A file that cannot be opened gets the no-input status instead of the read-failure status that
  // the other read explanations use.
  if (code == ERR_CANT_OPEN_FILE)
    return {FERRYINFO_NO_INPUT, code, name + " cannot be opened"};
  if (code == ERR_NO_MEM)
    return read_failure(code, "there is not enough memory to read " + name);
  return file.kind == FileKind::data_file ? data_file_failure(name, file, code)
                                          : hdp_failure(name, file, code);
}

// Every write failure takes FERRYINFO_WRITE_FAILED; a sys_error of 0 leaves out the system's
// words.
Failure explain_write_failure(const std::string &png, u_err_t code, int sys_error) {
  const std::string name = quoted(png);
  if (code == ERR_NO_DATA)
    return {FERRYINFO_WRITE_FAILED, code, "there is no phase map to draw into " + name};
  if (code == ERR_NO_MEM)
    return {FERRYINFO_WRITE_FAILED, code, "there is not enough memory to draw " + name};
  if (code == ERR_DATASET_DIM_TOO_LARGE)
    return {FERRYINFO_WRITE_FAILED, code,
            "the map would be too large to draw into " + name +
                "; a smaller --zoom or a "
                "--max-size limits it"};
  if (code == ERR_CANT_CREATE_FILE)
    return {FERRYINFO_WRITE_FAILED, code,
            name + " cannot be created" + (sys_error ? ": " + system_words(sys_error) : "")};
  return {FERRYINFO_WRITE_FAILED, code, "the picture did not reach " + name + " whole"};
}

std::string failure_text(const std::string &path, const Failure &f) {
  // The catalogue name is added in parentheses only for a nonzero code, giving "Unable to show "x"
  // because...", then a tab, the reason and the name on a second line.
  const std::string name = f.code ? std::string(" (") + u_error_name(f.code) + ")" : "";
  return "Unable to show \"" + path + "\" because...\n\t" + f.reason + name + "\n";
}

std::string describe_first_bytes(const LeadBytes &lead) {
  // At most eight bytes; a byte outside printable ASCII shows as '.' in the text, so 41 00 gives
  // "the bytes 41 00 ("A.")", and a single byte takes "the byte".
  const size_t n = std::min<size_t>(lead.bytes.size(), 8);
  std::string hex, text;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = lead.bytes[i];
    hex += format(i ? " %02X" : "%02X", b);
    text += b >= 0x20 && b <= 0x7E ? char(b) : '.';
  }
  return (n == 1 ? "the byte " : "the bytes ") + hex + " (\"" + text + "\")";
}

} // namespace ferry::info
