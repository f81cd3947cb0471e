#include "tool/ferryinfo/shown_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/hooks.h"
#include "platform/files.h"
#include "tool/hdp_reader.h"

namespace ferry::info {

namespace {

// Every data file begins with this byte; an HDP file with its format code.
constexpr int kDataFileFirstByte = (DATA_FILE_MAGIC_FORMAT_1 >> 24) & 0xFF;

// Enough for every field a report of a failure names: a data file's
// window and array lengths end at offset 76, an HDP header at 186.
constexpr size_t kLeadBytes = 192;

// Where a data file's header keeps the phase window (four signed 16-bit
// values: x, y, width, height).
constexpr size_t kPhaseWindowOffset = 64;

// The HDP field that names the kind of data (3 unsquared, 4 phase data).
constexpr size_t kHdpDataTypeOffset = 40;

// A data file's phase array is read in pieces of this many samples.
constexpr size_t kPieceSamples = size_t(1) << 18;

// The readers speak through the message hook; while ferryinfo reads, their
// words are kept (the last line) instead of printed, since the report or
// the failure's explanation tells the same with the file's name.
std::string *kept_message = nullptr;

int keep_message(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (kept_message)
    *kept_message = text;
  return n;
}

class KeptMessages {
public:
  explicit KeptMessages(std::string &into) : saved_(u_msg_hook) {
    kept_message = &into;
    u_msg_hook = keep_message;
  }
  KeptMessages(const KeptMessages &) = delete;
  KeptMessages &operator=(const KeptMessages &) = delete;
  ~KeptMessages() {
    u_msg_hook = saved_;
    kept_message = nullptr;
  }

private:
  u_msg_fn saved_;
};

int16_t lead_i16(const LeadBytes &lead, size_t offset) {
  return static_cast<int16_t>(lead_be(lead, offset, 2));
}

// Moves the stream `bytes` forward, in steps a 32-bit long can hold.
bool skip(FILE *f, uint64_t bytes) {
  constexpr uint64_t kStep = 1u << 30;
  for (; bytes > 0; bytes -= std::min(bytes, kStep))
    if (std::fseek(f, static_cast<long>(std::min(bytes, kStep)), SEEK_CUR) != 0)
      return false;
  return true;
}

// The phase array of a data file whose header has been read, piece by
// piece into the tally: the report of a large file never holds it whole.
u_err_t tally_phase_array(const char *path, const ShownFile &file, PhaseTally &tally) {
  ferry::UniqueFile f(u_fopen_path_text(path, "rb"));
  if (!f)
    return ERR_CANT_OPEN_FILE;
  if (!skip(f.get(), uint64_t(file.layout.header_size) + file.layout.intens_bytes))
    return ERR_CORRUPT_DATA_FILE;
  std::vector<uint32_t> piece(kPieceSamples);
  for (uint64_t left = file.layout.phase_bytes / 4; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPieceSamples));
    if (std::fread(piece.data(), 4, n, f.get()) != n)
      return ERR_CORRUPT_DATA_FILE;
    tally.add_big_endian(piece.data(), n);
    left -= n;
  }
  return ERR_NONE;
}

u_err_t load_data_file(const char *path, ShownFile &file, Samples samples) {
  file.kind = FileKind::data_file;
  if (samples == Samples::kept)
    return read_data_file(path, &file.layout, &file.prefix, &file.header, &file.intensity,
                          &file.phase);
  // Without a phase matrix the reader still checks the array's length
  // against the file; the window comes from the header's bytes.
  if (u_err_t err =
          read_data_file(path, &file.layout, &file.prefix, &file.header, &file.intensity, nullptr))
    return err;
  phase_matrix &m = file.phase;
  m.x = lead_i16(file.lead, kPhaseWindowOffset);
  m.y = lead_i16(file.lead, kPhaseWindowOffset + 2);
  m.width = lead_i16(file.lead, kPhaseWindowOffset + 4);
  m.height = lead_i16(file.lead, kPhaseWindowOffset + 6);
  PhaseTally tally;
  if (u_err_t err = tally_phase_array(path, file, tally))
    return err;
  file.statistics = tally.result();
  return ERR_NONE;
}

} // namespace

ShownFile::~ShownFile() {
  intensity_matrix_free(&intensity);
  phase_matrix_free(&phase);
}

bool read_lead_bytes(const char *path, size_t count, LeadBytes &lead) {
  ferry::UniqueFile f(u_fopen_path_text(path, "rb"));
  if (!f)
    return false;
  lead.bytes.resize(count);
  lead.bytes.resize(std::fread(lead.bytes.data(), 1, count, f.get()));
  lead.file_size = plat_file_size(f.get());
  return true;
}

uint32_t lead_be(const LeadBytes &lead, size_t offset, size_t width) {
  uint32_t v = 0;
  for (size_t i = offset; i < offset + width; ++i)
    v = v << 8 | (i < lead.bytes.size() ? lead.bytes[i] : 0);
  return v;
}

u_err_t load_shown_file(const char *path, ShownFile &file, Samples samples) {
  if (!read_lead_bytes(path, kLeadBytes, file.lead))
    return ERR_CANT_OPEN_FILE;
  const KeptMessages kept(file.reader_message);
  if (!file.lead.bytes.empty() && file.lead.bytes[0] == kDataFileFirstByte) {
    u_err_t err = load_data_file(path, file, samples);
    if (err == ERR_NONE && samples == Samples::kept)
      file.statistics = phase_statistics(file.phase);
    return err;
  }
  file.kind = FileKind::hdp;
  file.hdp_format = file.lead.bytes.empty() ? -1 : file.lead.bytes[0];
  file.hdp_data_type = static_cast<int>(lead_be(file.lead, kHdpDataTypeOffset, 1));
  u_err_t err = read_hdp_file(path, &file.prefix, &file.header, &file.phase);
  if (err == ERR_NONE)
    file.statistics = phase_statistics(file.phase);
  return err;
}

} // namespace ferry::info
