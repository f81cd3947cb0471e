# Header-only libraries from Debian's packages, for the native and the
# MinGW-w64 build alike: toml++ (libtomlplusplus-dev), nlohmann-json
# (nlohmann-json3-dev) and CLI11 (libcli11-dev).
#
# The cross build must not see the build machine's /usr/include (its C
# library headers would shadow MinGW's), so each library's own folder is
# linked into a folder of the build tree and only that folder is added to
# the include path. Each becomes an interface target ferry_thirdparty::<name>;
# a library that is missing leaves its target undefined, and whoever needs
# it says so (scripts/install-deps.sh installs all three).

set(FERRY_THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty/include)

# name: the target's name; folder: the folder under /usr/include that holds
# the library's headers; header: one of them, to find it by.
function(ferry_header_only_library name folder header)
  find_path(FERRY_${name}_ROOT ${folder}/${header}
            PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT FERRY_${name}_ROOT)
    message(STATUS "${folder}/${header} not found: ferry_thirdparty::${name} is not defined")
    return()
  endif()
  file(MAKE_DIRECTORY ${FERRY_THIRDPARTY_INCLUDE})
  file(CREATE_LINK ${FERRY_${name}_ROOT}/${folder} ${FERRY_THIRDPARTY_INCLUDE}/${folder}
       SYMBOLIC)
  add_library(ferry_thirdparty_${name} INTERFACE)
  add_library(ferry_thirdparty::${name} ALIAS ferry_thirdparty_${name})
  target_include_directories(ferry_thirdparty_${name} SYSTEM INTERFACE ${FERRY_THIRDPARTY_INCLUDE})
endfunction()

ferry_header_only_library(toml toml++ toml.h)
ferry_header_only_library(json nlohmann json.hpp)
ferry_header_only_library(cli11 CLI CLI.hpp)
