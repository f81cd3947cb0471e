/*
 * Runs one ferryinfo command: ferryinfo_run parses the options, answers --help, --version and
 * usage errors itself, and otherwise builds a Run and hands it either to show_all or to
 * compare_two. For each file, show checks the input, checks whether the picture's file already
 * exists, loads the file, writes one report (a text block or a JSON line) to run.report, and draws
 * the phase map if --png was given. compare_two loads both files first, then writes one comparison
 * report and optionally a difference map. Every failure passes through fail, which writes its text
 * to standard error and, with --json, its object to the report. Run carries the shared state: the
 * worst status so far, the counts for the summary, and whether a text report has already been
 * written.
 */
#include "tool/ferryinfo/ferryinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "base/files.h"
#include "platform/files.h"
#include "platform/image.h"
#include "tool/cli_support.h"
#include "tool/ferryinfo/compare.h"
#include "tool/ferryinfo/failure.h"
#include "tool/ferryinfo/options.h"
#include "tool/ferryinfo/phase_picture.h"
#include "tool/ferryinfo/report.h"
#include "tool/ferryinfo/shown_file.h"

namespace {

using namespace ferry::info;

// Where the report goes: standard output, or standard error when the
// picture takes standard output.
struct Run {
  const Options &options;
  FILE *report = stdout;
  // Starts at FERRYINFO_OK and is only ever raised with std::max, so the run's exit status is the
  // highest status of any file.
  int worst = FERRYINFO_OK;
  // Counted only by show_all; compare_two does not change them.
  size_t shown = 0, failed = 0;
  bool reported = false; // a text report is out: the next is set apart
};

// Succeeds only if every byte was written and the flush succeeded. The flush makes a write error
// show up for this report, while the stream is still in use.
bool put(FILE *stream, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// The path as the readers take it (see PathArgument: a UTF-16 path after a
// byte-order mark always finds its end inside the copy).
ferry::cli::PathArgument path_argument(const std::string &path) {
  ferry::cli::PathArgument a;
  a.assign(path.c_str());
  return a;
}

std::string base_name(const std::string &path) {
  // Splits at the last '/' or platform separator: "dir/map.dat" gives "map.dat", and a path with
  // neither is returned whole.
  const size_t slash = path.find_last_of(std::string("/") + plat_dir_separator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool to_stdout(const std::string &png) {
  return png == "-";
}

// The failure of one file: its lines on standard error and, with --json,
// its object where the report goes.
int fail(Run &run, const std::string &path, const Failure &f) {
  // The text goes to standard error even with --json, so someone watching the terminal still sees
  // it. The returned status becomes the file's exit status.
  std::fputs(failure_text(path, f).c_str(), stderr);
  if (run.options.json)
    put(run.report, json_line(failure_json(path, f)));
  return f.status;
}

Failure picture_exists(const Options &o) {
  // No picture, a picture on standard output, --force, or no regular file at that path all pass. A
  // path that exists but is not a regular file is left to the open in write_picture.
  if (o.png.empty() || to_stdout(o.png) || o.force || !is_regular_file(o.png.c_str()))
    return {};
  return {FERRYINFO_PICTURE_EXISTS, ERR_NONE, "\"" + o.png + "\" already exists (-f replaces it)"};
}

// The picture drawn first, so a file without phase data or a lack of
// memory leaves no empty file behind.
Failure write_picture(const std::string &png, const phase_matrix &map, const PhaseStatistics &stats,
                      const PictureOptions &options) {
  // The whole picture is drawn in memory before the file is opened. Running out of memory during
  // drawing therefore fails like any other drawing error, and no empty PNG is left behind.
  Picture picture;
  try {
    if (u_err_t err = draw_picture(map, stats, options, picture))
      return explain_write_failure(png, err, 0);
  } catch (const std::bad_alloc &) {
    return explain_write_failure(png, ERR_NO_MEM, 0);
  }
  if (to_stdout(png)) {
    FILE *out = plat_binary_stdout();
    // A null binary stdout counts as a write failure.
    return out && write_png(out, picture) == ERR_NONE
               ? Failure{}
               : explain_write_failure("the standard output", ERR_CANT_WRITE_FILE, 0);
  }
  // Cleared so that the errno passed below belongs to this open.
  errno = 0;
  ferry::UniqueFile file(u_fopen_path_text(path_argument(png).c_str(), "wb"));
  if (!file)
    return explain_write_failure(png, ERR_CANT_CREATE_FILE, errno);
  // release() hands the stream to fclose so that UniqueFile does not close it a second time.
  // fclose is checked because the last buffered bytes can fail to write there.
  if (write_png(file.get(), picture) != ERR_NONE || std::fclose(file.release()) != 0)
    return explain_write_failure(png, ERR_CANT_WRITE_FILE, 0);
  return {};
}

void tell_picture(const std::string &what, const std::string &png) {
  std::fprintf(stderr, "%s drawn in %s\n", what.c_str(),
               to_stdout(png) ? "the standard output" : ("\"" + png + "\"").c_str());
}

// Reads, reports and draws one file; its exit status.
int show(Run &run, const std::string &path) {
  const Options &o = run.options;
  // Built once and used for the check, the load and the failure text.
  const ferry::cli::PathArgument arg = path_argument(path);
  if (Failure f = check_input(arg.c_str()); f.status)
    return fail(run, path, f);
  if (Failure f = picture_exists(o); f.status)
    return fail(run, path, f);
  ShownFile file;
  // Without a picture only the statistics are needed, so the samples are not kept.
  const Samples samples = o.png.empty() ? Samples::statistics_only : Samples::kept;
  if (u_err_t err = load_shown_file(arg.c_str(), file, samples))
    return fail(run, path, explain_read_failure(arg.c_str(), file, err));
  const auto rows = report_rows(path, file);
  // Text reports after the first are separated by a blank line; JSON lines never are. reported is
  // set even if this write fails.
  const std::string gap = run.reported && !o.json ? "\n" : "";
  run.reported = true;
  // The report is written before the picture, so it survives a picture that later fails.
  if (!put(run.report, o.json ? json_line(report_json(rows)) : gap + report_text(rows)))
    return fail(run, path,
                {FERRYINFO_WRITE_FAILED, ERR_CANT_WRITE_FILE, "the report cannot be written"});
  if (o.png.empty())
    return FERRYINFO_OK;
  const Window w{file.phase.x, file.phase.y, file.phase.width, file.phase.height};
  const PictureOptions picture{o.zoom, o.max_size, base_name(path) + "  phase window " + w.text()};
  if (Failure f = write_picture(o.png, file.phase, file.statistics, picture); f.status)
    return fail(run, path, f);
  tell_picture("Phase map of \"" + path + "\"", o.png);
  return FERRYINFO_OK;
}

std::string summary_text(const Run &run) {
  return std::to_string(run.shown + run.failed) + " files: " + std::to_string(run.shown) +
         " shown, " + std::to_string(run.failed) + " failed; exit status " +
         std::to_string(run.worst) + "\n";
}

Json summary_json(const Run &run) {
  return {{"schema", kJsonSchema},
          {"summary",
           {{"files", run.shown + run.failed},
            {"shown", run.shown},
            {"failed", run.failed},
            {"status", run.worst}}}};
}

int show_all(Run &run) {
  const auto &files = run.options.files;
  for (size_t i = 0; i < files.size(); ++i) {
    const int status = show(run, files[i]);
    // The conditional picks which counter to increment. A file counts as failed for any status
    // other than OK.
    ++(status == FERRYINFO_OK ? run.shown : run.failed);
    // Example: files with statuses 2 and 4 end the run with 4.
    run.worst = std::max(run.worst, status);
  }
  // The summary appears only when more than one file was given.
  if (files.size() > 1)
    put(run.report, run.options.json ? json_line(summary_json(run)) : "\n" + summary_text(run));
  return run.worst;
}

int compare_two(Run &run) {
  const Options &o = run.options;
  const std::string &a = o.files[0], &b = o.files[1];
  // Checked before either file is read. Failures that belong to neither file are reported under
  // the first path.
  if (Failure f = picture_exists(o); f.status)
    return fail(run, a, f);
  ShownFile files[2];
  // Stops at the first file that fails, so the second is not read if the first fails.
  for (int i = 0; i < 2; ++i) {
    const ferry::cli::PathArgument arg = path_argument(o.files[i]);
    if (Failure f = check_input(arg.c_str()); f.status)
      return fail(run, o.files[i], f);
    if (u_err_t err = load_shown_file(arg.c_str(), files[i], Samples::kept))
      return fail(run, o.files[i], explain_read_failure(arg.c_str(), files[i], err));
  }
  Comparison c;
  try {
    c = compare_files(files[0], files[1]);
  } catch (const std::bad_alloc &) {
    // Running out of memory while comparing is reported with the read-failure status.
    return fail(run, a,
                {FERRYINFO_READ_FAILED, ERR_NO_MEM, "there is not enough memory to compare"});
  }
  // FERRYINFO_FILES_DIFFER is returned even when the report and the picture are both written
  // without error.
  const int status = c.equal() ? FERRYINFO_OK : FERRYINFO_FILES_DIFFER;
  const auto rows = comparison_rows(a, b, c);
  if (!put(run.report, o.json ? json_line(report_json(rows, status)) : report_text(rows)))
    return fail(run, a,
                {FERRYINFO_WRITE_FAILED, ERR_CANT_WRITE_FILE, "the report cannot be written"});
  if (o.png.empty())
    return status;
  const PictureOptions picture{o.zoom, o.max_size,
                               base_name(b) + " - " + base_name(a) + "  phase difference"};
  if (Failure f = write_picture(o.png, c.difference_map(), c.difference, picture); f.status)
    return fail(run, a, f);
  tell_picture("Difference map of \"" + b + "\" and \"" + a + "\"", o.png);
  return status;
}

} // namespace

extern "C" int ferryinfo_run(int argc, char **argv) {
  Options options;
  const ParseResult parsed = parse_options(argc, argv, options);
  if (parsed.parsed == Parsed::done)
    return put(stdout, parsed.text) ? FERRYINFO_OK : FERRYINFO_WRITE_FAILED;
  if (parsed.parsed == Parsed::refused) {
    std::fputs(parsed.text.c_str(), stderr);
    return FERRYINFO_USAGE;
  }
  // The text report goes to standard error when the picture takes standard output.
  // check_combination has already refused --json in that case.
  Run run{options, to_stdout(options.png) ? stderr : stdout};
  return options.compare ? compare_two(run) : show_all(run);
}
