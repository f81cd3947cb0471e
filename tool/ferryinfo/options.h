#pragma once
// ferryinfo's command line, read with CLI11: the files, the options, and
// the texts of --help, --version and of a usage error.

#include <string>
#include <vector>

namespace ferry::info {

// Largest zoom: every sample as zoom x zoom pixels.
inline constexpr int kMaxZoom = 16;

// The longer side of a picture when no --max-size is given: large enough
// to see a measurement's detail, small enough that an 8192 x 8192 window
// gives a picture of a few megabytes at most.
inline constexpr int kDefaultMaxSize = 1024;

struct Options {
  std::vector<std::string> files;
  std::string png; // empty: no picture; "-": standard output
  bool json = false;
  bool force = false;
  bool compare = false;
  int zoom = 1;
  int max_size = kDefaultMaxSize; // 0: no limit
};

enum class Parsed {
  run,    // options holds what to do
  done,   // --help or --version: `text` goes to standard output, status 0
  refused // a usage error: `text` goes to standard error, status 1
};

struct ParseResult {
  Parsed parsed = Parsed::run;
  std::string text;
};

ParseResult parse_options(int argc, const char *const *argv, Options &options);

} // namespace ferry::info
