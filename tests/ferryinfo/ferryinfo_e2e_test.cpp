// Runs the built ferryinfo: its exact report of the bundled sample, as text
// and JSON, before and after conversion; the picture it draws, decoded
// again; several files in one run; the comparison of two files; and its
// options, exit statuses and messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"
#include "datafile/data_file_reader.h"
#include "platform/image.h"
#include "support/run_program.h"
#include "support/test_support.h"
#include "tool/ferryinfo/phase_picture.h"
#include "tool/ferryinfo/report.h"
#include "tool/ferryinfo/shown_file.h"
#include "tool/hdp_bytes.h"

namespace ferry::test {
namespace {

// The sample path is joined from the FERRY_SOURCE_DIR build macro, and the reports must echo it
// exactly as given, because the expected "file:" lines below are built from the same string.
const std::string kSample = std::string(FERRY_SOURCE_DIR) + "/examples/sample.hdp";

// Every failure on standard error begins with this prefix, and the reason follows on the same
// logical message after a tab; callers append the reason and a closing newline.
std::string unable(const std::string &file) {
  return "Unable to show \"" + file + "\" because...\n\t";
}

// The fields both kinds of file share, as the sample gives them.
const std::string kSampleFields = "camera frame:         288 x 210\n"
                                  "phase window:         32 x 24 at (100, 146)\n";
// These lines end both kinds of report, so a conversion must keep every one of them. The counts
// fit together: 760 valid plus 8 invalid is 768, which is 32 x 24. The share is 8 / 768, about
// 1.04%, and the peak-to-valley is -6512 - (-16296) = 9784.
const std::string kSampleRecord =
    "timestamp:            2026-12-08 03:00:00 UTC (local 2026-12-08 03:00:00 +00:00; "
    "1796698800 s)\n"
    "comment:              Data from bench SPMgen\n"
    "name:                 generated 24 x 32\n"
    "f32_at_164:           0.6328\n"
    "f32_at_168:           5e-06\n"
    "f32_at_176:           1\n"
    "f32_at_184:           0\n"
    "valid samples:        760 of 768\n"
    "invalid samples:      8 (1.04%)\n"
    "phase minimum:        -16296\n"
    "phase maximum:        -6512\n"
    "phase mean:           -11496.642\n"
    "phase peak-to-valley: 9784\n"
    "phase RMS:            2222.015\n";

class Ferryinfo : public ::testing::Test {
protected:
  // Declared before converted and png, so it is constructed first; their initializers call
  // dir.file, which would act on an unconstructed TempDir if this member moved below them.
  TempDir dir;
  std::string converted = dir.file("sample.dat");
  std::string png = dir.file("sample.png");

  // Before every test, ferrycvt converts the bundled sample into the temporary directory. The
  // ASSERT ends the test with ferrycvt's standard error if the conversion fails, so no test runs
  // against a missing file.
  void SetUp() override {
    ProgramRun r = run_program(dir, FERRYCVT_PATH, {kSample, converted});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs the built ferryinfo in the fixture's directory and returns its exit status together with
  // what it wrote to standard output and standard error.
  ProgramRun run(const std::vector<std::string> &args) {
    return run_program(dir, FERRYINFO_PATH, args);
  }

  // A copy of the converted sample with some bytes changed.
  std::string changed(const std::string &name, size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> all = read_file(converted);
    // An empty bytes vector copies nothing and leaves a plain copy of the converted sample, as the
    // locked-file test uses; at plus bytes.size() must stay within the file.
    std::copy(bytes.begin(), bytes.end(), all.begin() + ptrdiff_t(at));
    write_file(dir.file(name), all);
    return dir.file(name);
  }
};

// The converted file is format 1 with an 834-byte header, and its phase array holds 32 x 24
// samples of 4 bytes, 3072 bytes. It carries no intensity data, so its window is none and its
// array has 0 bytes.
TEST_F(Ferryinfo, ReportsTheConvertedSample) {
  ProgramRun r = run({converted});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "file:                 " + converted + "\n" +
                       "kind:                 binary data file\n"
                       "format:               1 (magic number 0x881B036F, 834-byte header)\n" +
                       kSampleFields +
                       "phase array:          3072 bytes\n"
                       "intensity window:     none\n"
                       "intensity array:      0 bytes\n" +
                       kSampleRecord);
}

// The HDP report gives no magic number, header size or array size lines, but it prints the same
// shared fields and record as the converted file.
TEST_F(Ferryinfo, ReportsTheHdpInputWithTheSameFields) {
  ProgramRun r = run({kSample});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "file:                 " + kSample + "\n" +
                       "kind:                 HDP file\n"
                       "format:               2\n" +
                       kSampleFields + "intensity window:     none\n" + kSampleRecord);
}

// The members, in their order, are the schema that docs/ferryinfo.md lists.
TEST_F(Ferryinfo, JsonCarriesTheSameFieldsOnOneLine) {
  ProgramRun r = run({"--json", converted});
  EXPECT_EQ(r.status, 0);
  // Exactly one newline: the whole report is a single JSON object on one line.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  const auto j = info::Json::parse(r.out);
  std::vector<std::string> names;
  // Names are collected in iteration order, so the comparison below checks the order of the
  // members as well as their presence; it relies on info::Json keeping members in the order they
  // were stored.
  for (const auto &[name, value] : j.items())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"schema",
                                             "status",
                                             "file",
                                             "kind",
                                             "format",
                                             "magic_number",
                                             "header_size",
                                             "camera_width",
                                             "camera_height",
                                             "phase_window",
                                             "window_outside_frame",
                                             "phase_bytes",
                                             "intensity_window",
                                             "intens_bytes",
                                             "timestamp",
                                             "time_utc",
                                             "time_local",
                                             "comment",
                                             "name",
                                             "f32_at_164",
                                             "f32_at_168",
                                             "f32_at_176",
                                             "f32_at_184",
                                             "phase_samples",
                                             "valid_samples",
                                             "invalid_samples",
                                             "invalid_share",
                                             "phase_minimum",
                                             "phase_maximum",
                                             "phase_mean",
                                             "phase_peak_to_valley",
                                             "phase_rms",
                                             "warnings"}));
  EXPECT_EQ(j["schema"], 1);
  EXPECT_EQ(j["file"], converted);
  // Comparing the dumped text fixes the member order inside the window object as well: x, y,
  // width, height.
  EXPECT_EQ(j["phase_window"].dump(), R"({"x":100,"y":146,"width":32,"height":24})");
  EXPECT_EQ(j["time_utc"], "2026-12-08T03:00:00Z");
  // The float 0.6328 printed to nine significant digits is 0.632799983, so JSON carries the stored
  // float while the text report rounds it to 0.6328.
  EXPECT_EQ(j["f32_at_164"].dump(), "0.632799983");
  EXPECT_EQ(j["phase_peak_to_valley"], 9784);
  EXPECT_NEAR(j["phase_rms"].get<double>(), 2222.015, 0.001);
  EXPECT_EQ(j["warnings"].dump(), "[]");
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes in two passes. The first call has no buffer, so it is expected to fail while still
// reporting the size. After a rewind, the second call fills a buffer of width x height x 3 bytes.
// If the file cannot be opened, the result is 0 x 0 with no pixels, and the caller's comparisons
// fail.
Decoded decode_png(const std::string &path) {
  Decoded d;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return d;
  EXPECT_FALSE(plat_png_read_rgb(f, nullptr, 0, &d.width, &d.height));
  std::rewind(f);
  d.rgb.resize(size_t(d.width) * d.height * 3);
  EXPECT_TRUE(plat_png_read_rgb(f, d.rgb.data(), d.rgb.size(), &d.width, &d.height));
  std::fclose(f);
  return d;
}

// The picture in the file is the one drawn here from the same samples,
// with the title ferryinfo gives it.
void expect_picture_of(const std::string &data_file, const std::string &png_file, int zoom,
                       int max_size) {
  // Loads the samples themselves, not only their statistics, so the picture can be drawn again.
  // The title must match ferryinfo's exactly: the bare file name, two spaces, then the window
  // text.
  info::ShownFile shown;
  ASSERT_EQ(info::load_shown_file(data_file.c_str(), shown, info::Samples::kept), 0);
  const std::string name = std::filesystem::path(data_file).filename().string();
  info::Picture drawn;
  ASSERT_EQ(info::draw_picture(shown.phase, shown.statistics,
                               {zoom, max_size, name + "  phase window 32 x 24 at (100, 146)"},
                               drawn),
            0);
  const Decoded d = decode_png(png_file);
  EXPECT_EQ(d.width, drawn.width);
  EXPECT_EQ(d.height, drawn.height);
  // Compares every byte of the decoded image with the drawn buffer, width x height x 3 bytes of
  // RGB.
  EXPECT_TRUE(d.rgb ==
              std::vector<uint8_t>(drawn.rgb.get(),
                                   drawn.rgb.get() + size_t(drawn.width) * drawn.height * 3));
}

TEST_F(Ferryinfo, DrawsThePictureIntoAFileOrOntoStandardOutput) {
  ProgramRun r = run({"--png", png, "--zoom", "3", converted});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Phase map of \"" + converted + "\" drawn in \"" + png + "\"\n");
  // Without --max-size the limit is 1024, which the 32-sample width at zoom 3 (96 pixels) stays
  // far below.
  expect_picture_of(converted, png, 3, 1024);

  // Scaled down to fit 10 pixels: blocks of 4 x 4 samples.
  const std::string piped = dir.file("piped.png");
  // The fourth argument receives standard output, so the picture lands in piped and the report
  // moves to standard error, as the next checks show.
  r = run_program(dir, FERRYINFO_PATH, {"--png", "-", "--zoom", "3", "--max-size", "10", converted},
                  piped);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("phase window:         32 x 24 at (100, 146)\n"), std::string::npos);
  EXPECT_NE(r.err.find("Phase map of \"" + converted + "\" drawn in the standard output\n"),
            std::string::npos);
  // At zoom 3 the width would be 96, over the limit of 10, so the zoom drops to 1. The step
  // becomes 4: 32 / 4 = 8 fits, while 32 / 3 rounds up to 11 and does not.
  expect_picture_of(converted, piped, 1, 10);
}

TEST_F(Ferryinfo, AnExistingPictureIsKeptWithoutForce) {
  write_text(png, "keep me");
  // Options may follow the file name. An existing picture stops the run with status 3 before any
  // report is printed, and the file's bytes stay as they were.
  ProgramRun r = run({converted, "--png", png});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unable(converted) + "\"" + png + "\" already exists (-f replaces it)\n");
  EXPECT_EQ(read_text(png), "keep me");
  r = run({"-f", converted, "--png", png});
  EXPECT_EQ(r.status, 0);
  // Wider than the 32-sample window, so a real picture with its surroundings replaced the text.
  EXPECT_GT(decode_png(png).width, 32u);
}

TEST_F(Ferryinfo, OptionsHelpVersionAndUsageErrors) {
  const std::string version = std::string("ferryinfo ") + ferry_version(nullptr, nullptr, nullptr);
  const struct {
    std::vector<std::string> args;
    int status;
    // Each text must appear somewhere in its stream; an empty string is found in any output, so it
    // checks nothing.
    std::string out, err; // texts the stream must hold
  } cases[] = {
      {{"--help"}, 0, "Usage: ferryinfo [OPTIONS] files...", ""},
      {{"--help"}, 0, "6 compared files differ", ""},
      {{"--version"}, 0, version + "\n", ""},
      {{}, 1, "", "files is required"},
      {{"-x", converted}, 1, "", "-x"},
      {{"--colour", converted}, 1, "", "--colour"},
      {{converted, "--png"}, 1, "", "--png"},
      {{converted, "--zoom", "0"}, 1, "", "--zoom"},
      {{converted, "--zoom", "17"}, 1, "", "--zoom"},
      {{converted, "--zoom", "2x"}, 1, "", "--zoom"},
      {{converted, "--max-size", "-1"}, 1, "", "--max-size"},
      {{"--compare", converted}, 1, "", "--compare takes exactly two files"},
      {{"--png", png, converted, kSample}, 1, "", "give one file"},
      {{"--png", "-", "--json", converted}, 1, "", "--json"},
  };
  for (const auto &c : cases) {
    ProgramRun r = run(c.args);
    // Labels a failing case with its first and last argument, or "(none)" when there are no
    // arguments.
    const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    // Usage errors (status 1) must end with the hint to run with --help; every other case must
    // leave standard error empty.
    if (c.status == 1)
      EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos);
    else
      EXPECT_EQ(r.err, "");
  }
  // No case may have written a file literally named "-", which shows that "-" is taken as standard
  // output and never as a file name.
  EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
}

// Each failure names the file and the reason, with the catalogue's name.
TEST_F(Ferryinfo, FailuresNameTheFileAndTheReason) {
  std::vector<uint8_t> hdp = read_file(kSample);
  const std::vector<uint8_t> data = read_file(converted);
  // Writes the first size bytes of the given contents under a new name; a size of 0 gives an empty
  // file.
  auto file = [&](const std::string &name, const std::vector<uint8_t> &bytes, size_t size) {
    write_file(dir.file(name),
               std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(size)));
    return dir.file(name);
  };
  HdpSpec light;
  light.data_type = 1;
  // A generated HDP file whose data type is 1, which holds no phase data to show.
  write_file(dir.file("light.hdp"), hdp_file(light));
  write_text(dir.file("notes.txt"), "# ferry notes\n");
  const std::string q = "\"";
  const struct {
    std::string path;
    int status;
    std::string reason;
  } cases[] = {
      {dir.file("missing.dat"), 2,
       "\"" + dir.file("missing.dat") + "\" does not exist (ERR_CANT_OPEN_FILE)"},
      {dir.path().string(), 2,
       q + dir.path().string() + "\" is a directory, not a regular file (ERR_CANT_OPEN_FILE)"},
      {dir.file("notes.txt"), 4,
       q + dir.file("notes.txt") +
           "\" is neither a binary data file nor an HDP file: it begins with the bytes 23 20 66 65 "
           "72 72 79 20 (\"# ferry \") (ERR_NOT_A_DATA_FILE)"},
      {file("empty.dat", data, 0), 4,
       q + dir.file("empty.dat") +
           "\" is empty: neither a binary data file nor an HDP file (ERR_PREMATURE_EOF)"},
      {file("head.dat", data, 100), 4,
       q + dir.file("head.dat") +
           "\" is too short for a data file's header: it needs 834 bytes, the file has 100 "
           "(ERR_PREMATURE_EOF)"},
      {file("cut.dat", data, 900), 4,
       q + dir.file("cut.dat") +
           "\" is too short for its arrays: its 834-byte header announces an intensity array of 0 "
           "bytes and a phase array of 3072 bytes, 3906 bytes in all; the file has 900 "
           "(ERR_CORRUPT_DATA_FILE)"},
      {file("head.hdp", hdp, 100), 4,
       q + dir.file("head.hdp") +
           "\" is too short for the header of an HDP file of format 2: it needs 174 bytes, the "
           "file has 100 (ERR_PREMATURE_EOF)"},
      {file("cut.hdp", hdp, 1000), 4,
       q + dir.file("cut.hdp") +
           "\" is too short for its samples: its 174-byte header and 24 x 32 samples of 2 bytes "
           "need 1710 bytes, the file has 1000 (ERR_CORRUPT_DATA_FILE)"},
      {dir.file("light.hdp"), 4,
       q + dir.file("light.hdp") +
           "\" holds no phase data: its data type is 1 (light levels); only 3 (unsquared phase "
           "data) and 4 (phase data) can be shown (ERR_NOT_A_DATA_FILE)"},
      {changed("magic.dat", 3, {0x99}), 4,
       q + dir.file("magic.dat") +
           "\" is not a data file that can be read: Magic number = 0x881B0399, expected "
           "0x881B036F, 0x881B0370 or 0x881B0371 (ERR_NOT_A_DATA_FILE)"},
  };
  for (const auto &c : cases) {
    ProgramRun r = run({c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, unable(c.path) + c.reason + "\n");
  }
}

TEST_F(Ferryinfo, AFileThatCannotBeReadSaysWhy) {
  const std::string locked = changed("locked.dat", 0, {});
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // If the file still opens without read permission, the user can read anything, and the expected
  // refusal cannot happen here.
  if (FILE *f = std::fopen(locked.c_str(), "rb")) { // the superuser reads anyway
    std::fclose(f);
    GTEST_SKIP() << "this user reads files without read permission";
  }
  ProgramRun r = run({locked});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, unable(locked) + "\"" + locked +
                       "\" cannot be read: permission denied (ERR_CANT_OPEN_FILE)\n");
}

// A failing file does not stop the others; the run ends with the worst
// status, and a summary follows the reports.
TEST_F(Ferryinfo, SeveralFilesAreReportedInTurn) {
  const std::string missing = dir.file("missing.dat");
  // The missing file is reported in the middle, yet the third file is still shown after it. The
  // run exits with the worst status seen, 2.
  ProgramRun r = run({converted, missing, kSample});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, unable(missing) + "\"" + missing + "\" does not exist (ERR_CANT_OPEN_FILE)\n");
  EXPECT_NE(r.out.find("file:                 " + converted + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\nfile:                 " + kSample + "\n"), std::string::npos);
  // The summary is the last 44 characters: a blank line, then "3 files: 2 shown, 1 failed; exit
  // status 2" and a newline.
  EXPECT_EQ(r.out.substr(r.out.size() - 44), "\n\n3 files: 2 shown, 1 failed; exit status 2\n");

  // Zeroing byte 0 breaks the magic number, so that file fails with status 4. Status 4 outranks
  // the missing file's 2 and becomes the run's status.
  r = run({"--json", converted, missing, changed("cut.dat", 0, {0x00})});
  EXPECT_EQ(r.status, 4);
  std::vector<info::Json> lines;
  // Parses each newline-terminated line as its own JSON object; a trailing piece without a newline
  // would be ignored.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(info::Json::parse(r.out.substr(at, end - at)));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["status"], 0);
  EXPECT_EQ(lines[1]["status"], 2);
  EXPECT_EQ(lines[1]["error"]["name"], "ERR_CANT_OPEN_FILE");
  EXPECT_EQ(lines[2]["status"], 4);
  EXPECT_EQ(lines[2]["error"]["code"], 328);
  // The summary object comes last: one file shown and two failed, with the worst status.
  EXPECT_EQ(lines[3]["summary"].dump(), R"({"files":3,"shown":1,"failed":2,"status":4})");
}

TEST_F(Ferryinfo, AnHdpFileAndItsConversionCompareEqual) {
  ProgramRun r = run({"--compare", kSample, converted});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The HDP sample and its conversion compare equal, and none of the 768 samples differ.
  EXPECT_NE(r.out.find("result:     equal\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("samples:    0 of 768 differ"), std::string::npos);
}

// Sample 10 raised by 65536 phase units, sample 11 made invalid, and the
// name changed.
TEST_F(Ferryinfo, ComparisonCountsAndMeasuresTheDifferences) {
  std::vector<uint8_t> all = read_file(converted);
  auto put_be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      all[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  // Phase samples start right after the 834-byte header and take 4 big-endian bytes each, so
  // sample 10 begins at byte 874.
  const size_t tenth = 834 + 4 * 10;
  const uint32_t old = uint32_t(all[tenth]) << 24 | uint32_t(all[tenth + 1]) << 16 |
                       uint32_t(all[tenth + 2]) << 8 | all[tenth + 3];
  // Adding in uint32_t wraps past 2^32 instead of overflowing a signed value; the sample was
  // valid, so the comparison counts a difference of exactly 65536.
  put_be32(tenth, old + 65536);
  put_be32(tenth + 4, PHASE_INVALID);
  // Changing one header byte is reported as the single header difference "text_at_258".
  all[258] = 'G';
  write_file(dir.file("changed.dat"), all);
  ProgramRun r = run({"--json", "--compare", converted, dir.file("changed.dat")});
  EXPECT_EQ(r.status, 6);
  const auto j = info::Json::parse(r.out);
  EXPECT_EQ(j["status"], 6);
  EXPECT_EQ(j["equal"], false);
  EXPECT_EQ(j["same_window"], true);
  EXPECT_EQ(j["header_differences"].dump(), R"(["text_at_258"])");
  // Two samples differ: one by value and one by validity. The difference statistics cover the 759
  // samples valid in both files, 760 minus the one made invalid. One differs by 65536 and the rest
  // by 0, hence a mean of 65536 / 759.
  EXPECT_EQ(j["differing_samples"], 2);
  EXPECT_EQ(j["validity_differs"], 1);
  EXPECT_EQ(j["difference"]["samples"], 759);
  EXPECT_EQ(j["difference"]["maximum"], 65536);
  EXPECT_EQ(j["difference"]["minimum"], 0);
  EXPECT_EQ(j["difference"]["peak_to_valley"], 65536);
  EXPECT_NEAR(j["difference"]["mean"].get<double>(), 65536.0 / 759, 1e-9);

  // With --compare, --png draws the map of the differences, and the run keeps the status 6 of
  // differing files.
  r = run({"--compare", "--png", png, converted, dir.file("changed.dat")});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("Difference map of"), std::string::npos);
  EXPECT_GT(decode_png(png).width, 32u);
}

TEST_F(Ferryinfo, WindowsOfAnotherSizeAreNotComparedSampleBySample) {
  const std::string other = dir.file("other.hdp");
  HdpSpec spec;
  write_file(other, hdp_file(spec));
  // The default HdpSpec gives a window of another size than the sample's, so the files differ
  // (status 6) and no sample-by-sample counts are made.
  ProgramRun r = run({"--compare", converted, other});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("samples: not compared"), std::string::npos) << r.out;
}

TEST_F(Ferryinfo, PicturesThatCannotBeWrittenAreStatusFive) {
  const std::string nowhere = dir.file("no-such-folder/map.png");
  ProgramRun r = run({converted, "--png", nowhere});
  EXPECT_EQ(r.status, 5);
  // The report is printed before the picture fails, so status 5 comes with a non-empty standard
  // output.
  EXPECT_NE(r.out, ""); // the report comes first
  EXPECT_EQ(r.err, unable(converted) + "\"" + nowhere +
                       "\" cannot be created: no such file or directory (ERR_CANT_CREATE_FILE)\n");

  // A data file of intensity samples alone has no phase map to draw.
  const std::string intensity_only = dir.file("intensity.dat");
  uint16_t samples[4] = {1, 2, 3, 4};
  intensity_matrix im{4, 0, 0, 2, 2, 1, 0, samples};
  // Writes a data file with an intensity matrix and no phase matrix.
  ASSERT_EQ(write_data_file(intensity_only.c_str(), nullptr, nullptr, &im, nullptr), 0);
  r = run({intensity_only, "--png", png});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, unable(intensity_only) + "there is no phase map to draw into \"" + png +
                       "\" (ERR_NO_DATA)\n");
  // A refused drawing must not leave a picture file behind.
  EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(Ferryinfo, AReportThatCannotBeWrittenIsStatusFive) {
  // /dev/full refuses every write with an error, which only a system using '/' as its separator
  // and providing that device can offer.
  if (plat_dir_separator == '\\' || !std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no device that refuses every write here";
  // Standard output goes to /dev/full, so writing the report fails, and the run reports it under
  // the file's name with status 5.
  ProgramRun r = run_program(dir, FERRYINFO_PATH, {converted}, "/dev/full");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, unable(converted) + "the report cannot be written (ERR_CANT_WRITE_FILE)\n");
}

} // namespace
} // namespace ferry::test
