// ferry-sim: serves the serial devices of a simulated instrument on
// pseudo-terminals, one per device its description names, and prints
// their paths. The CAN side of the same description is played back by the
// simulated bridge library inside the host (FERRY_SIM_INSTRUMENT).
//
//   ferry-sim [--check] [--control] [--path-file FILE] [--seconds N] [DESCRIPTION]
//
// Without DESCRIPTION the file FERRY_SIM_INSTRUMENT names is served.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/version.h"
#include "sim/description/instrument_description.h"
#include "sim/serial_device.h"

namespace {

using ferry::sim::InstrumentDesc;
using ferry::sim::SerialDesc;

// Set only by on_signal and polled by wait_until_ended every 50 ms; volatile sig_atomic_t keeps a
// write from a signal handler well defined.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
  stop_requested = 1;
}

// seconds stays -1 unless --seconds is given, and wait_until_ended reads a negative value as
// serving until SIGINT or SIGTERM; the command line cannot give a negative value because of the
// NonNegativeNumber check.
struct Options {
  std::string description;
  bool check = false;
  bool control = false;
  std::string path_file;
  long seconds = -1;
};

// One served device: the simulator, set up as described, on its line.
struct Served {
  // Points into desc.serial, so the InstrumentDesc must outlive the served list. device is
  // declared before server, so each server is destroyed before the device it was given by
  // reference.
  const SerialDesc *desc;
  std::unique_ptr<ferry::sim::SerialDevice> device;
  std::unique_ptr<ferry::sim::PtyServer> server;
};

void error(const std::string &text) {
  std::fprintf(stderr, "ferry-sim: %s\n", text.c_str());
}

// Sends the description's set-up commands; false (with a message) when the
// device refuses one.
bool set_up(ferry::sim::SerialDevice &device, const SerialDesc &desc, const std::string &file) {
  for (const std::string &command : desc.setup) {
    std::string answer = device.control(command);
    // rfind at position 0 matches only at the start, so any answer beginning with "error" counts
    // as a refusal, and the first refusal skips the remaining set-up commands.
    if (answer.rfind("error", 0) == 0) {
      error(file + ": serial device \"" + desc.name + "\": set-up \"" + command + "\": " + answer);
      return false;
    }
  }
  return true;
}

std::string summary(const InstrumentDesc &desc, const std::string &file) {
  // Six bytes as "XX" with five colons take 17 characters plus the terminator, well inside 32.
  char mac[32];
  const uint8_t *m = desc.bridge.mac;
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  // An unnamed description shows as "instrument", giving e.g. "FILE: instrument: bridge …, 3
  // nodes, 0 events, 1 faults, 2 serial devices".
  return file + ": " + (desc.name.empty() ? "instrument" : desc.name) + ": bridge " + mac + ", " +
         std::to_string(desc.nodes.size()) + " nodes, " + std::to_string(desc.events.size()) +
         " events, " + std::to_string(desc.faults.size()) + " faults, " +
         std::to_string(desc.serial.size()) + " serial devices";
}

bool write_path_file(const std::string &path, const std::string &text) {
  // Written whole under a temporary name, so a reader never sees half.
  const std::string tmp = path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f)
    return false;
  // fclose is checked too, because buffered text may fail only when flushed; the rename happens
  // only when both steps succeed.
  bool written = std::fputs(text.c_str(), f) >= 0;
  written = std::fclose(f) == 0 && written;
  return written && std::rename(tmp.c_str(), path.c_str()) == 0;
}

void wait_until_ended(long seconds) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // With --seconds 0 the end is already reached, so the loop ends at once after the paths are
  // printed; with -1 the seconds < 0 test ignores end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!stop_requested && (seconds < 0 || std::chrono::steady_clock::now() < end))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int serve(const InstrumentDesc &desc, const Options &options) {
  std::vector<Served> served;
  std::string listing;
  for (const SerialDesc &serial : desc.serial) {
    // make_serial_device may return null for an unknown kind; a null device or a refused set-up
    // returns 1 before any listing is printed.
    Served one{&serial, ferry::sim::make_serial_device(serial.kind), nullptr};
    if (!one.device || !set_up(*one.device, serial, options.description))
      return 1;
    one.device->accept_inband_control(options.control);
    one.server = std::make_unique<ferry::sim::PtyServer>(*one.device);
    if (!one.server->start()) {
      error("this system has no pseudo-terminals");
      return 1;
    }
    // Each line is "NAME: PATH", the same text that goes to stdout and to the path file.
    listing += serial.name + ": " + one.server->device_path() + "\n";
    served.push_back(std::move(one));
  }
  // No serial devices is only a warning: the program still waits for the end and returns 0.
  if (served.empty())
    std::fprintf(stderr, "ferry-sim: %s names no serial devices\n", options.description.c_str());
  std::fputs(listing.c_str(), stdout);
  std::fflush(stdout);
  if (!options.path_file.empty() && !write_path_file(options.path_file, listing)) {
    error("cannot write " + options.path_file);
    return 1;
  }
  // The signal handlers are installed only inside this wait, after the paths are out; the servers
  // are then stopped explicitly before served is destroyed.
  wait_until_ended(options.seconds);
  for (Served &one : served)
    one.server->stop();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  CLI::App app{"Serves the serial devices of a simulated instrument on pseudo-terminals and "
               "prints their paths, one line each: NAME: PATH.",
               "ferry-sim"};
  app.set_version_flag("--version",
                       std::string("ferry-sim ") + ferry_version(nullptr, nullptr, nullptr));
  app.add_option("description", options.description,
                 "the instrument description (TOML); default: FERRY_SIM_INSTRUMENT");
  app.add_flag("--check", options.check, "read the description, print what it describes and end");
  app.add_flag("--control", options.control,
               "also take the simulators' control commands in-band on each line");
  app.add_option("--path-file", options.path_file, "also write the NAME: PATH lines to FILE");
  app.add_option("--seconds", options.seconds, "serve for N seconds (default: until ended)")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  // A positional DESCRIPTION wins over FERRY_SIM_INSTRUMENT; exit code 2 sets this usage error
  // apart from a refused description or a serving failure, which return 1.
  if (options.description.empty()) {
    const char *variable = std::getenv("FERRY_SIM_INSTRUMENT");
    if (!variable || !*variable) {
      error("no description: name one, or set FERRY_SIM_INSTRUMENT (ferry-sim --help)");
      return 2;
    }
    options.description = variable;
  }
  ferry::sim::DescriptionResult result = ferry::sim::read_description_file(options.description);
  if (const auto *refused = std::get_if<ferry::sim::DescriptionError>(&result)) {
    error(refused->message);
    return 1;
  }
  const InstrumentDesc &desc = std::get<InstrumentDesc>(result);
  // --check stops after the summary, so no device or pseudo-terminal is created.
  if (options.check) {
    std::printf("%s\n", summary(desc, options.description).c_str());
    return 0;
  }
  return serve(desc, options);
}
