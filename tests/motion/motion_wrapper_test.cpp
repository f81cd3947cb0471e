/*
 * Tests the binding of the motion library's entry points into the global table mc_mwi. For each
 * fake library variant, mc_mwi_bind must return a set code, print set lines, and leave exactly the
 * expected slots non-null; mc_mwi_unbind must then unload the library. Lines that quote a loader
 * reason are built by loading the same variant directly before binding, so the text matches the
 * platform's. The MotionBinding fixture sets the library folder and captures messages around each
 * bind. Its TearDown unbinds and resets the folder, so no test leaves a library loaded for the
 * next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "motion/motion_wrapper.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "sim/fake_libraries.h"
#include "support/test_support.h"

using namespace ferry::test;

namespace {

// This is the Windows-style name the binding asks for; the platform layer maps it to
// FAKE_MOTION_FILE_NAME.
constexpr char kLibrary[] = "MotionWrapperInterface.dll";

// These texts must match the binding's output byte for byte, including the indented second warning
// line and the final newline.
const char kCanWarning[] =
    "Warning: Motion DLL does not support CAN event notification pass-through.\n"
    "         Corvista may not behave as expected if CAN events are used.\n";
const char kClosedLoopInfo[] = "Info: Motion DLL does not support axis with external closed loop "
                               "or DMI position instrument\n";
const char kAlignViewInfo[] =
    "Info: Motion DLL does not support setting the align/view indicator on the pendent\n";
const char kConfigurationInfo[] =
    "Info: Motion DLL does not support getting the effective motion configuration file\n";
const char kPositionError[] =
    "Error: missing GetPosition_MWI or (GetActualPosition_MWI and "
    "GetCommandedPosition_MWI) functions from MotionWrapperInterface.dll.\n";

// SLOT_NAME turns each name from an X-macro list into a string literal followed by a comma, so
// each list becomes a vector of names in the header's order.
#define SLOT_NAME(name) #name,
const std::vector<std::string> kAllSlots = {MC_MWI_ALL_ENTRY_POINTS(SLOT_NAME)};
const std::vector<std::string> kPair = {MC_MWI_POSITION_PAIR_ENTRY_POINTS(SLOT_NAME)};
const std::vector<std::string> kCan = {MC_MWI_CAN_EVENT_ENTRY_POINTS(SLOT_NAME)};
const std::vector<std::string> kClosedLoop = {MC_MWI_CLOSED_LOOP_ENTRY_POINTS(SLOT_NAME)};
#undef SLOT_NAME

// The full list is expanded again to test each slot of mc_mwi for non-null, giving the set of
// names bound now.
std::set<std::string> bound_slots() {
  std::set<std::string> bound;
#define NOTE_BOUND(name)                                                                           \
  if (mc_mwi.name)                                                                                 \
    bound.insert(#name);
  MC_MWI_ALL_ENTRY_POINTS(NOTE_BOUND)
#undef NOTE_BOUND
  return bound;
}

// Expected slots on success are every slot except those in the groups the variant leaves out.
std::set<std::string> all_slots_but(std::vector<std::vector<std::string>> empty) {
  std::set<std::string> slots(kAllSlots.begin(), kAllSlots.end());
  for (const auto &group : empty)
    for (const auto &name : group)
      slots.erase(name);
  return slots;
}

// This only asks whether the library is still loaded in this process; the path itself is
// discarded.
bool library_loaded() {
  char path[4096];
  return plat_loaded_library_path(kLibrary, path, sizeof path);
}

// The system's reason for a failed lookup of entry in the variant, as the
// binding must print it (Windows: an error number; elsewhere the loader's
// text).
std::string lookup_reason(const char *dir, const char *entry) {
  // The variant is loaded directly and a missing entry is looked up, so the platform's error text
  // is the same reason the binding will meet.
  plat_set_library_dir(dir);
  plat_dynlib *lib = plat_dynlib_load(kLibrary);
  EXPECT_NE(lib, nullptr) << dir;
  EXPECT_EQ(plat_dynlib_symbol(lib, entry), nullptr) << entry;
  char reason[512];
  // The text is read before the unload, so it is that of the failed lookup.
  plat_dynlib_error_text(reason, sizeof reason);
  plat_dynlib_unload(lib);
  return reason;
}

// For a failed load there is no handle to release, so only the reason is kept.
std::string load_reason(const char *dir) {
  plat_set_library_dir(dir);
  EXPECT_EQ(plat_dynlib_load(kLibrary), nullptr);
  char reason[512];
  plat_dynlib_error_text(reason, sizeof reason);
  return reason;
}

// This builds the exact line the binding prints for one missing required entry point.
std::string missing_line(const char *dir, const char *entry) {
  return "Error: " + lookup_reason(dir, entry) + " in loading " + entry +
         " from MotionWrapperInterface.dll.\n";
}

class MotionBinding : public testing::Test {
protected:
  // Unbinding here also covers a test that stopped at a failed assertion. Resetting the folder
  // lets the next test fall back to the environment.
  void TearDown() override {
    mc_mwi_unbind();
    plat_set_library_dir(nullptr);
  }
  // The folder is set before mc_mwi_bind, which loads through it. Only messages printed during the
  // bind are kept.
  u_err_t bind(const char *dir) {
    plat_set_library_dir(dir);
    MessageCapture capture;
    u_err_t code = mc_mwi_bind();
    messages = capture.text();
    return code;
  }
  std::string messages;
};

} // namespace

// For the position entry points, exactly one form must be present: GetPosition_MWI, or the
// actual/commanded pair. Both forms, neither, or half a pair fail with ERR_CVX_FUNCTION_MAP and
// kPositionError. Missing required entry points give one line each, in list order. Missing
// optional groups only print warning or info lines and leave those slots empty.
TEST_F(MotionBinding, EachLibraryShapeGivesItsLinesCodeAndSlots) {
  TempDir empty;
  struct Case {
    const char *name;
    std::string dir;
    u_err_t code;
    std::vector<std::vector<std::string>> empty_groups; // on success
  };
  const std::vector<Case> cases = {
      {"single position form", FAKE_MOTION_SINGLE_POSITION_DIR, ERR_NONE, {kPair}},
      {"position pair", FAKE_MOTION_PAIR_POSITION_DIR, ERR_NONE, {{"GetPosition_MWI"}}},
      {"both forms", FAKE_MOTION_BOTH_POSITIONS_DIR, ERR_CVX_FUNCTION_MAP, {}},
      {"no form", FAKE_MOTION_NO_POSITION_DIR, ERR_CVX_FUNCTION_MAP, {}},
      {"half a pair", FAKE_MOTION_HALF_PAIR_DIR, ERR_CVX_FUNCTION_MAP, {}},
      {"required ones missing", FAKE_MOTION_MISSING_REQUIRED_DIR, ERR_CVX_FUNCTION_MAP, {}},
      {"groups partly missing",
       FAKE_MOTION_PARTIAL_GROUPS_DIR,
       ERR_NONE,
       {{"GetPosition_MWI"}, kCan, kClosedLoop}},
      {"no optional ones",
       FAKE_MOTION_NO_OPTIONALS_DIR,
       ERR_NONE,
       {{"GetPosition_MWI", "SetAlignViewIndicator_MWI", "GetConfigurationFile_MWI"},
        kCan,
        kClosedLoop}},
      {"no align/view indicator",
       FAKE_MOTION_NO_ALIGN_VIEW_DIR,
       ERR_NONE,
       {{"GetPosition_MWI", "SetAlignViewIndicator_MWI"}}},
      {"no library", empty.path().string(), ERR_CVX_NO_DLL, {}},
  };
  // The lines, worked out before the binding runs (each asks the loader).
  const std::map<std::string, std::string> expected_lines = {
      {"single position form", ""},
      {"position pair", ""},
      {"both forms", kPositionError},
      {"no form", kPositionError},
      {"half a pair", kPositionError},
      {"required ones missing",
       missing_line(FAKE_MOTION_MISSING_REQUIRED_DIR, "CheckForEStopEvent_MWI") +
           missing_line(FAKE_MOTION_MISSING_REQUIRED_DIR, "Move_MWI") +
           missing_line(FAKE_MOTION_MISSING_REQUIRED_DIR, "StopAxis_MWI")},
      {"groups partly missing", std::string(kCanWarning) + kClosedLoopInfo},
      {"no optional ones",
       std::string(kCanWarning) + kClosedLoopInfo + kAlignViewInfo + kConfigurationInfo},
      {"no align/view indicator", kAlignViewInfo},
      {"no library", "Error: " + load_reason(empty.path().string().c_str()) +
                         " in loading Corvista 10 Motion library MotionWrapperInterface.dll.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bind(c.dir.c_str()), c.code);
    EXPECT_EQ(messages, expected_lines.at(c.name));
    // On any failure code nothing may stay bound or loaded, and the slot table must be empty.
    bool bound = c.code == ERR_NONE;
    EXPECT_EQ(mc_mwi_is_bound(), bound);
    EXPECT_EQ(library_loaded(), bound);
    EXPECT_EQ(bound_slots(), bound ? all_slots_but(c.empty_groups) : std::set<std::string>{});
    // Unbinding inside the loop lets each case start clean. The check after it shows that
    // unbinding unloads after success and is harmless after failure.
    mc_mwi_unbind();
    EXPECT_FALSE(library_loaded());
  }
}

// Calls go through the bound slots into the fake library. The fake is steered through its extra
// entry points, found on a second handle to the same loaded library.
TEST_F(MotionBinding, BoundSlotsReachTheLibrary) {
  ASSERT_EQ(bind(FAKE_MOTION_SINGLE_POSITION_DIR), ERR_NONE);
  // The test's own reference to the same library steers it.
  plat_dynlib *fake = plat_dynlib_load(kLibrary);
  ASSERT_NE(fake, nullptr);
  auto post_event =
      reinterpret_cast<void (*)(int32_t, int32_t)>(plat_dynlib_symbol(fake, "FakeMwi_PostEvent"));
  auto send_pdo = reinterpret_cast<int32_t (*)(uint32_t, uint32_t, const uint8_t *)>(
      plat_dynlib_symbol(fake, "FakeMwi_SendPdo"));
  ASSERT_TRUE(post_event && send_pdo);

  int32_t connection = 0;
  ASSERT_EQ(mc_mwi.InitMotionWrapperInterface_MWI(), 0);
  // OpenComm fills in the connection id that every later call passes.
  ASSERT_EQ(mc_mwi.OpenComm_MWI("stage.cfg", &connection), 0);
  EXPECT_EQ(mc_mwi.Move_MWI(connection, 2, 12.5), 0);
  double position = 0;
  EXPECT_EQ(mc_mwi.GetPosition_MWI(connection, 2, &position), 0);
  EXPECT_EQ(position, 12.5);
  EXPECT_NE(mc_mwi.Move_MWI(connection, 9, 1.0), 0); // no such axis

  EXPECT_FALSE(mc_mwi.HasEvent_MWI(connection));
  // Event 4 is posted on axis 1. HasEvent turns true, and GetEvent returns the event and removes
  // it, so HasEvent is false again.
  post_event(4, 1);
  EXPECT_TRUE(mc_mwi.HasEvent_MWI(connection));
  int32_t event = 0, axis = 0;
  EXPECT_EQ(mc_mwi.GetEvent_MWI(connection, &event, &axis), 0);
  EXPECT_EQ(event, 4);
  EXPECT_EQ(axis, 1);
  EXPECT_FALSE(mc_mwi.HasEvent_MWI(connection));

  // pdos is static because the handler is a captureless lambda converted to a plain function
  // pointer, which cannot refer to a local.
  static std::vector<uint32_t> pdos;
  pdos.clear();
  mc_mwi_pdo_handler_fn on_pdo = [](uint32_t cob_id, uint32_t, const uint8_t *) {
    pdos.push_back(cob_id);
  };
  const uint8_t data[8] = {};
  // send_pdo returns 0 while no handler is registered and 1 once one is; the handler records the
  // id it received.
  EXPECT_EQ(send_pdo(0x181, 0, data), 0);
  ASSERT_EQ(mc_mwi.RegisterCanEvents_MWI(connection, on_pdo, nullptr), 0);
  EXPECT_EQ(send_pdo(0x181, 0, data), 1);
  EXPECT_EQ(pdos, std::vector<uint32_t>{0x181});
  EXPECT_EQ(mc_mwi.UnregisterCanEvents_MWI(connection), 0);

  char file[64] = {};
  EXPECT_EQ(mc_mwi.GetConfigurationFile_MWI(connection, file, sizeof file), 0);
  EXPECT_STREQ(file, "fake_motion.cfg");
  // Only the test's own reference is released here; the binding's stays until TearDown unbinds.
  plat_dynlib_unload(fake);
}

TEST_F(MotionBinding, RebindClearAndUnbindLeaveNoLibraryBehind) {
  ASSERT_EQ(bind(FAKE_MOTION_PAIR_POSITION_DIR), ERR_NONE);
  // A second bind replaces the first: one unbind then leaves nothing.
  ASSERT_EQ(bind(FAKE_MOTION_SINGLE_POSITION_DIR), ERR_NONE);
  // The table now shows the second variant: the single form is bound and the pair slots are empty.
  EXPECT_NE(mc_mwi.GetPosition_MWI, nullptr);
  EXPECT_EQ(mc_mwi.GetActualPosition_MWI, nullptr);
  mc_mwi_unbind();
  EXPECT_FALSE(library_loaded());

  // Clearing empties the table at once; the library goes with the unbind.
  ASSERT_EQ(bind(FAKE_MOTION_SINGLE_POSITION_DIR), ERR_NONE);
  mc_mwi_clear();
  EXPECT_FALSE(mc_mwi_is_bound());
  EXPECT_EQ(bound_slots(), std::set<std::string>{});
  // Clearing leaves the library loaded; only the unbind below releases it.
  EXPECT_TRUE(library_loaded());
  mc_mwi_unbind();
  EXPECT_FALSE(library_loaded());

  // A failed bind after a good one leaves nothing of either.
  ASSERT_EQ(bind(FAKE_MOTION_SINGLE_POSITION_DIR), ERR_NONE);
  // A variant with both position forms fails, and the library and slots of the earlier good bind
  // are gone too.
  EXPECT_EQ(bind(FAKE_MOTION_BOTH_POSITIONS_DIR), ERR_CVX_FUNCTION_MAP);
  EXPECT_FALSE(mc_mwi_is_bound());
  EXPECT_FALSE(library_loaded());
}

// With no library folder set, a file of the library's name in the current
// folder is never loaded: hosts are often started in a data folder. Windows
// looks beside the program and in the absolute folders of PATH; the POSIX
// loader does neither, so there only the library folder finds a stand-in.
TEST_F(MotionBinding, WithNoFolderSetTheCurrentFolderIsNeverSearched) {
  namespace fs = std::filesystem;
  ScopedEnv no_folder("FERRY_LIBRARY_DIR", nullptr);
  const bool windows_search = std::string(FAKE_MOTION_FILE_NAME) == kLibrary;
  const fs::path stand_in =
      fs::absolute(fs::path(FAKE_MOTION_SINGLE_POSITION_DIR) / FAKE_MOTION_FILE_NAME);
  char program[4096];
  ASSERT_TRUE(plat_executable_path(program, sizeof program));
  const fs::path beside_program = fs::path(program).parent_path();
  // A copy left beside the program would make the first cases bind, so it is removed first.
  fs::remove(beside_program / FAKE_MOTION_FILE_NAME); // left by an interrupted run
  const std::string missing =
      "Error: " + load_reason(nullptr) +
      " in loading Corvista 10 Motion library MotionWrapperInterface.dll.\n";
  TempDir data, on_path;
  const std::string old_path = plat_getenv("PATH") ? plat_getenv("PATH") : "";
  // This is the separator between PATH entries on each platform.
  const char list = windows_search ? ';' : ':';
  const struct {
    const char *name;
    fs::path folder; // where the stand-in is put
    std::string path;
    bool binds;
  } cases[] = {
      {"current folder only", data.path(), old_path, false},
      {"current folder as a relative PATH entry", data.path(), std::string(".") + list + old_path,
       false},
      {"a folder of PATH", on_path.path(), std::string(".") + list + on_path.path().string(),
       windows_search},
      {"beside the program", beside_program, old_path, windows_search},
  };
  const fs::path started_in = fs::current_path();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = c.folder / FAKE_MOTION_FILE_NAME;
    // overwrite_existing lets the copy succeed even if a failed case left a file there.
    fs::copy_file(stand_in, copy, fs::copy_options::overwrite_existing);
    {
      // PATH is restored at the end of this block. The current folder is the data folder only for
      // the bind, so the later paths resolve as before.
      ScopedEnv path("PATH", c.path.c_str());
      fs::current_path(data.path());
      EXPECT_EQ(bind(nullptr), c.binds ? ERR_NONE : ERR_CVX_NO_DLL);
      fs::current_path(started_in);
    }
    EXPECT_EQ(messages, c.binds ? "" : missing);
    char loaded[4096];
    // On success the loaded file must be the very copy placed for this case; fs::equivalent
    // compares the files, not how their paths are spelled.
    EXPECT_EQ(plat_loaded_library_path(kLibrary, loaded, sizeof loaded), c.binds);
    if (c.binds) {
      EXPECT_TRUE(fs::equivalent(loaded, copy)) << loaded;
    }
    // Unbinding before the removal frees the file, which Windows may refuse to delete while it is
    // loaded.
    mc_mwi_unbind();
    fs::remove(copy);
  }
}
