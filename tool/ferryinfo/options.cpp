/*
 * Reads ferryinfo's command line with CLI11. Each option is bound directly to a field of Options,
 * so a successful parse leaves the Options filled in. CLI11's help and version requests and its
 * parse errors become a ParseResult whose text the caller prints. Rules that span several options
 * are checked afterwards by check_combination. A default ParseResult (Parsed::run, empty text)
 * means the caller should go ahead and run.
 */
#include "tool/ferryinfo/options.h"

#include <CLI/CLI.hpp>

#include "base/version.h"

namespace ferry::info {

namespace {

constexpr const char *kDescription =
    "Shows what binary data files and HDP files hold, and draws their phase maps.";

// The exit statuses listed here must match the enum in ferryinfo.h.
constexpr const char *kFooter =
    "Each file is reported in turn on standard output, as \"name: value\" lines or,\n"
    "with --json, as one JSON object per line; a failing file is reported on\n"
    "standard error and the others are still shown. With --compare, the two files'\n"
    "windows, headers and phase samples are compared instead.\n"
    "\n"
    "The picture shows the phase window's first row at the top, the phase from its\n"
    "minimum to its maximum in dark violet, blue, teal, green and yellow (the colour\n"
    "bar beside it), and samples without valid phase in black.\n"
    "\n"
    "Exit status (the highest of all files): 0 shown (compared: equal), 1 usage,\n"
    "2 a file missing, not a regular file or not readable, 3 the picture's file\n"
    "exists, 4 reading failed, 5 writing failed, 6 compared files differ.";

// Checks that CLI11 cannot express: how many files each mode takes, and a
// picture on standard output only where it is the only thing there.
std::string check_combination(const Options &o) {
  // Checked first, so a wrong file count with --compare gets this message and not the --png one.
  if (o.compare && o.files.size() != 2)
    return "--compare takes exactly two files";
  // Without --compare, a picture needs exactly one file; with --compare the rule above has already
  // fixed the count at two.
  if (!o.png.empty() && !o.compare && o.files.size() != 1)
    return "--png draws the picture of one file; give one file";
  // Both would write to standard output, mixing PNG bytes with JSON lines.
  if (o.png == "-" && o.json)
    return "--png - writes the picture to standard output, where --json would write too";
  // An empty string means no conflict; parse_options checks for emptiness.
  return "";
}

} // namespace

ParseResult parse_options(int argc, const char *const *argv, Options &o) {
  CLI::App app(kDescription, "ferryinfo");
  app.footer(kFooter);
  // A path such as /data/map.dat is a file on Windows too, never an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version",
                       std::string("ferryinfo ") + ferry_version(nullptr, nullptr, nullptr));
  // Being required means that no files at all gives a CLI::ParseError and so a usage error.
  app.add_option("files", o.files, "binary data files or HDP files")->required()->type_name("FILE");
  app.add_flag("--json", o.json, "one JSON object per file, each on one line");
  app.add_option("--png", o.png,
                 "draw the phase map (--compare: the difference) into the PNG\n"
                 "file FILE; - for standard output (the report goes to\n"
                 "standard error then)")
      ->type_name("FILE");
  app.add_option("--zoom", o.zoom, "each sample N x N pixels, within --max-size")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxZoom));
  app.add_option("--max-size", o.max_size,
                 "the map at most N pixels on its longer side, scaled\n"
                 "down to fit (default 1024; 0: no limit)")
      ->type_name("N")
      ->check(CLI::Range(0, 32767));
  app.add_flag("-f,--force", o.force, "replace the picture's file if it exists");
  app.add_flag("--compare", o.compare,
               "compare two files (data or HDP, in any pairing):\n"
               "windows, headers and phase samples");

  // In CLI11, CallForHelp and CallForVersion derive from ParseError. They are caught first so that
  // --help and --version are not reported as errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    return {Parsed::done, app.help()};
  } catch (const CLI::CallForVersion &) {
    return {Parsed::done, app.version() + "\n"};
  } catch (const CLI::ParseError &e) {
    return {Parsed::refused,
            std::string("ferryinfo: ") + e.what() + "\nRun with --help for more information.\n"};
  }
  // Checked only after a successful parse, on the filled-in Options.
  if (std::string problem = check_combination(o); !problem.empty())
    return {Parsed::refused, "ferryinfo: " + problem + "\nRun with --help for more information.\n"};
  return {};
}

} // namespace ferry::info
