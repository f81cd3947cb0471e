# The steps of the install and consumer tests, run as
#   cmake -DSETTINGS=<settings.cmake> -DSTEP=<step> [-D...] -P package_steps.cmake
# SETTINGS holds what the build knows (compilers, generator, where the
# installed trees go); see settings.cmake.in.
#
# Steps:
#   install   VARIANT          installs this build into the variant's tree
#   build     VARIANT          configures, builds and installs a second build
#                              of the sources with the other BUILD_SHARED_LIBS
#   host      VARIANT LANGUAGE METHOD
#                              builds a host (C or CXX) against the variant's
#                              tree (cmake: find_package; pkgconfig) and runs it
#   deb                        makes the Debian package, unpacks it with dpkg
#                              into a scratch root and builds hosts against it
#   zip                        makes the Windows zip, unpacks it and runs a
#                              host and ferrycvt.exe from it
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

# Runs a command; stops the test with its output when it fails. The output
# is left in `${out}` for callers that want it.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
                  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT status EQUAL 0)
    list(JOIN arg_COMMAND " " text)
    message(FATAL_ERROR "Failed (${status}): ${text}\n${stdout}\n${stderr}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${stdout}" PARENT_SCOPE)
  endif()
endfunction()

function(fresh_dir dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
endfunction()

# The tree of a variant (STATIC or SHARED) that the install steps fill.
function(variant_prefix variant out)
  string(TOLOWER ${variant} name)
  set(${out} ${STAGE_DIR}/${name} PARENT_SCOPE)
endfunction()

function(step_install)
  variant_prefix(${VARIANT} prefix)
  file(REMOVE_RECURSE ${prefix})
  run(COMMAND ${CMAKE_COMMAND} --install ${MAIN_BUILD_DIR} --prefix ${prefix})
endfunction()

function(step_build)
  variant_prefix(${VARIANT} prefix)
  set(build ${STAGE_DIR}/build-${VARIANT})
  if(VARIANT STREQUAL "SHARED")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  set(args -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
           -DBUILD_SHARED_LIBS=${shared} -DBUILD_TESTING=OFF)
  if(TOOLCHAIN_FILE)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  else()
    # The Debian packages are made from this build: Debian's prefix.
    list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                     -DCMAKE_INSTALL_PREFIX=/usr)
  endif()
  run(COMMAND ${CMAKE_COMMAND} ${args})
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  run(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${cores})
  file(REMOVE_RECURSE ${prefix})
  run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
endfunction()

# The library folder of an installed tree (lib, or Debian's multiarch
# lib/<triplet>): where its pkg-config file lies.
function(tree_libdir prefix out)
  file(GLOB_RECURSE pc_files ${prefix}/lib/*/ferry.pc)
  list(GET pc_files 0 pc)
  get_filename_component(pkgconfig_dir ${pc} DIRECTORY)
  get_filename_component(libdir ${pkgconfig_dir} DIRECTORY)
  set(${out} ${libdir} PARENT_SCOPE)
endfunction()

# Converts the sample with the tree's own ferrycvt into ${work}/sample.dat.
function(convert_sample prefix work)
  run(COMMAND ${EMULATOR} ${prefix}/bin/ferrycvt${EXE_SUFFIX} -f ${SAMPLE} ${work}/sample.dat)
endfunction()

# Builds one host against the tree at prefix, runs it on the converted
# sample and compares what it prints with expected.txt.
function(check_host prefix variant language method work)
  fresh_dir(${work})
  convert_sample(${prefix} ${work})
  if(language STREQUAL "C")
    set(source ${HOST_SOURCE_DIR}/host.c)
  else()
    set(source ${HOST_SOURCE_DIR}/host.cpp)
  endif()
  set(host ${work}/host${EXE_SUFFIX})

  if(method STREQUAL "cmake")
    set(args -S ${HOST_SOURCE_DIR} -B ${work}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
             -DHOST_LANGUAGE=${language} -DCMAKE_PREFIX_PATH=${prefix}
             -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${work})
    if(TOOLCHAIN_FILE)
      list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    else()
      list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    endif()
    run(COMMAND ${CMAKE_COMMAND} ${args} OUTPUT configured)
    if(NOT configured MATCHES "ferry ${PROJECT_VERSION}, ${variant} library")
      message(FATAL_ERROR "find_package(ferry) did not find the ${variant} tree:\n${configured}")
    endif()
    run(COMMAND ${CMAKE_COMMAND} --build ${work}/build)
  else()
    # Only the tree's own .pc file: PKG_CONFIG_LIBDIR replaces the search
    # path. A tree unpacked away from its prefix (the Debian packages in a
    # scratch root) is named to pkg-config as its prefix.
    tree_libdir(${prefix} libdir)
    set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
    unset(ENV{PKG_CONFIG_PATH})
    set(define_prefix)
    if(ARGN STREQUAL "MOVED")
      set(define_prefix --define-variable=prefix=${prefix})
    else()
      run(COMMAND ${PKG_CONFIG} --variable=prefix ferry OUTPUT pc_prefix)
      string(STRIP "${pc_prefix}" pc_prefix)
      if(NOT pc_prefix STREQUAL prefix)
        message(FATAL_ERROR "ferry.pc names the prefix '${pc_prefix}' instead of '${prefix}'")
      endif()
    endif()
    run(COMMAND ${PKG_CONFIG} ${define_prefix} --cflags --libs ferry OUTPUT flags)
    if(flags MATCHES "\\.\\.")
      message(FATAL_ERROR "ferry.pc gives paths with '..': ${flags}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(language STREQUAL "C")
      set(compile ${C_COMPILER} -std=c11 -pedantic)
    else()
      set(compile ${CXX_COMPILER} -std=c++20 -pedantic)
    endif()
    if(EXE_SUFFIX)
      # The host's own runtime inside the .exe (-static), as the CMake host
      # does; ld takes the DLL's import library only while linking
      # dynamically.
      list(APPEND compile -static)
      set(flags -Wl,-Bdynamic ${flags} -Wl,-Bstatic)
    endif()
    run(COMMAND ${compile} -Wall -Werror ${source} ${flags} -o ${host})
  endif()
  if(variant STREQUAL "SHARED" AND NOT EXE_SUFFIX)
    tree_libdir(${prefix} libdir)
    set(ENV{LD_LIBRARY_PATH} ${libdir})
  endif()
  if(variant STREQUAL "SHARED" AND EXE_SUFFIX)
    # Windows finds a DLL beside the program.
    file(COPY ${prefix}/bin/ferry.dll DESTINATION ${work})
  endif()

  run(COMMAND ${EMULATOR} ${host} ${work}/sample.dat OUTPUT printed)
  string(REPLACE "\r" "" printed "${printed}")
  file(READ ${HOST_SOURCE_DIR}/expected.txt expected)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" expected "${expected}")
  if(NOT printed STREQUAL expected)
    message(FATAL_ERROR "The ${language} host (${method}, ${variant}) printed\n${printed}\n"
                        "instead of\n${expected}")
  endif()
  message(STATUS "${language} host, ${method}, ${variant} library: as expected")
endfunction()

function(step_host)
  variant_prefix(${VARIANT} prefix)
  string(TOLOWER "${VARIANT}-${LANGUAGE}-${METHOD}" name)
  check_host(${prefix} ${VARIANT} ${LANGUAGE} ${METHOD} ${STAGE_DIR}/host-${name})
endfunction()

# Fails unless every pattern matches a line of the listing and no internal
# header is in it.
function(check_listing listing)
  foreach(pattern ${ARGN})
    if(NOT listing MATCHES "${pattern}")
      message(FATAL_ERROR "The package lacks ${pattern}; it holds:\n${listing}")
    endif()
  endforeach()
  if(listing MATCHES "[^\n]*_internal\\.h")
    message(FATAL_ERROR "The package holds an internal header: ${CMAKE_MATCH_0}")
  endif()
endfunction()

# Runs cpack with one generator into work; the files it made in `out`.
function(make_packages generator work out)
  fresh_dir(${work})
  run(COMMAND ${CPACK} -G ${generator} -B ${work} --config ${SHARED_BUILD_DIR}/CPackConfig.cmake)
  file(GLOB made ${work}/*.deb ${work}/*.zip)
  set(${out} ${made} PARENT_SCOPE)
endfunction()

# What each Debian package must hold (beside its copyright file and
# changelog), as patterns of its file listing; LIBDIR is the multiarch
# library folder.
set(DEB_HOLDS_libferry "/LIBDIR/libferry\\.so\\.${PROJECT_VERSION}\n")
set(DEB_HOLDS_libferry-dev "/LIBDIR/libferry\\.so\n" "/usr/include/ferry/base/errors\\.h\n"
    "/usr/include/ferry/base/version\\.h\n" "/usr/include/ferry/ferry_export\\.h\n"
    "/usr/include/ferry/ferry_version\\.h\n" "/LIBDIR/cmake/ferry/ferryConfig\\.cmake\n"
    "/LIBDIR/cmake/ferry/ferryConfigVersion\\.cmake\n" "/LIBDIR/pkgconfig/ferry\\.pc\n"
    "/usr/share/doc/libferry-dev/host-guide\\.md\n")
set(DEB_HOLDS_ferry-tools "/usr/bin/ferrycvt\n" "/usr/bin/ferryinfo\n"
    "/usr/share/man/man1/ferrycvt\\.1\\.gz\n" "/usr/share/man/man1/ferryinfo\\.1\\.gz\n")
set(DEB_HOLDS_python3-ferry "/usr/lib/python3/dist-packages/ferry/__init__\\.py\n")
set(DEB_HOLDS_ferry-sim "/usr/bin/ferry-sim\n" "/usr/lib/ferry-sim/libTarnCANopen\\.so\n"
    "/usr/lib/ferry-sim/libCvAcq\\.so\n" "/usr/lib/ferry-sim/libMotionWrapperInterface\\.so\n"
    "/usr/share/ferry-sim/instruments/kps-26\\.toml\n" "/usr/include/ferry/sim/can_sim\\.h\n"
    "/usr/share/man/man1/ferry-sim\\.1\\.gz\n" "/usr/share/doc/ferry-sim/examples/can_host\\.c\n"
    "/usr/share/doc/ferry-sim/simulated-instrument\\.md\n")

# The packages' own check: lintian with Debian's profile finds no error and
# no warning. The overrides the packages carry (if any) sit beside their
# reason in cmake/debian/.
function(check_lintian debs)
  if(NOT LINTIAN)
    message(FATAL_ERROR "lintian not found (Debian: lintian)")
  endif()
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-level ">=warning"
                          --tag-display-limit 0 ${debs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE problems)
  if(NOT status EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (${status}):\n${report}\n${problems}")
  endif()
  message(STATUS "lintian: no error, no warning")
endfunction()

function(step_deb)
  set(work ${STAGE_DIR}/deb)
  make_packages(DEB ${work} debs)
  # One package per component, all of this version.
  set(names)
  foreach(deb ${debs})
    run(COMMAND dpkg-deb --field ${deb} Package Version OUTPUT fields)
    if(NOT fields MATCHES "Package: ([^\n]+)\nVersion: ${PROJECT_VERSION}\n")
      message(FATAL_ERROR "Unexpected control fields of ${deb}:\n${fields}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  list(SORT names)
  set(expected ${PACKAGE_NAMES})
  list(SORT expected)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "cpack made the packages '${names}' instead of '${expected}'")
  endif()
  check_lintian("${debs}")

  # dpkg's own unpacking into a scratch root with a database of its own;
  # nothing of the machine's package state is touched.
  set(root ${work}/root)
  file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
  file(TOUCH ${root}/var/lib/dpkg/status)
  run(COMMAND dpkg --root=${root} --force-not-root --force-depends --log=/dev/null
              --unpack ${debs})
  tree_libdir(${root}/usr libdir)
  string(REPLACE "${root}" "" libdir "${libdir}")
  foreach(name ${names})
    run(COMMAND dpkg --root=${root} --listfiles ${name} OUTPUT listing)
    string(REPLACE "${root}" "" listing "\n${listing}")
    string(REGEX REPLACE "[0-9.]+$" "" base "${name}")
    set(patterns "/usr/share/doc/${name}/copyright\n" "/usr/share/doc/${name}/changelog\\.gz\n"
                 ${DEB_HOLDS_${base}})
    list(TRANSFORM patterns REPLACE "/LIBDIR/" "${libdir}/")
    list(TRANSFORM patterns PREPEND "\n")
    check_listing("${listing}" ${patterns})
  endforeach()
  if(EXISTS ${root}${libdir}/libferry.a)
    message(FATAL_ERROR "The packages hold the static library")
  endif()
  # What is installed works from where it lies.
  check_host(${root}/usr SHARED C cmake ${work}/host-cmake)
  check_host(${root}/usr SHARED C pkgconfig ${work}/host-pkgconfig MOVED)
  check_python(${root}/usr ${work}/python)
  check_simulated_instrument(${root}/usr ${root}/usr/share/doc/ferry-sim/examples
                             ${root}/usr/lib/ferry-sim ${root}/usr/share/ferry-sim/instruments
                             ${work}/sim)
endfunction()

# The host example as a host developer builds it from the installed
# packages alone (the CMake package, and pkg-config on Linux), run against
# every bundled description with nothing but the two variables set; it must
# print what it prints in the build tree (examples/expected_runs.cmake).
function(check_simulated_instrument prefix examples library_dir instruments work)
  fresh_dir(${work})
  set(args -S ${examples} -B ${work}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
           -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
           -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${work})
  if(TOOLCHAIN_FILE)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_EXE_LINKER_FLAGS=-static)
  else()
    list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  endif()
  run(COMMAND ${CMAKE_COMMAND} ${args})
  run(COMMAND ${CMAKE_COMMAND} --build ${work}/build)
  set(hosts ${work}/can_host${EXE_SUFFIX})
  if(EXE_SUFFIX)
    file(COPY ${prefix}/bin/ferry.dll DESTINATION ${work})
    set(drive "Z:")
  else()
    tree_libdir(${prefix} libdir)
    set(ENV{LD_LIBRARY_PATH} ${libdir})
    set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
    run(COMMAND ${PKG_CONFIG} --define-variable=prefix=${prefix} --cflags --libs ferry
        OUTPUT flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(COMMAND ${C_COMPILER} -std=c11 -Wall -Werror ${examples}/can_host.c ${flags}
                -o ${work}/can_host_pkgconfig)
    list(APPEND hosts ${work}/can_host_pkgconfig)
    set(drive "")
  endif()

  include(${SOURCE_DIR}/examples/expected_runs.cmake)
  foreach(host ${hosts})
    foreach(description ${FERRY_EXAMPLE_RUNS})
      set(ENV{FERRY_LIBRARY_DIR} ${drive}${library_dir})
      set(ENV{FERRY_SIM_INSTRUMENT} ${drive}${instruments}/${description}.toml)
      run(COMMAND ${EMULATOR} ${host} ${FERRY_EXAMPLE_TYPE_${description}} OUTPUT printed)
      string(REPLACE "\r" "" printed "${printed}")
      if(NOT printed MATCHES "${FERRY_EXAMPLE_OUTPUT_${description}}")
        message(FATAL_ERROR "${host} against ${description} printed\n${printed}")
      endif()
    endforeach()
  endforeach()
  unset(ENV{FERRY_LIBRARY_DIR})
  unset(ENV{FERRY_SIM_INSTRUMENT})
  list(LENGTH FERRY_EXAMPLE_RUNS count)
  message(STATUS "The installed host example against ${count} descriptions: as expected")
endfunction()

# A lab user's line of Python on the converted sample, with the package and
# the library of the tree at prefix (found beside the package, without
# FERRY_LIBRARY).
function(check_python prefix work)
  fresh_dir(${work})
  convert_sample(${prefix} ${work})
  set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
  unset(ENV{FERRY_LIBRARY})
  run(COMMAND ${PYTHON} -c
              "import ferry; d = ferry.read('sample.dat'); print(d.phase.shape, d.phase_valid.sum()); print(ferry.library_path)"
      WORKING_DIRECTORY ${work} OUTPUT printed)
  tree_libdir(${prefix} libdir)
  file(REAL_PATH ${libdir}/libferry.so.${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} library)
  if(NOT printed MATCHES "^\\(24, 32\\) 760\n(.*)\n$")
    message(FATAL_ERROR "The Python package printed\n${printed}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
  if(NOT loaded STREQUAL library)
    message(FATAL_ERROR "The Python package loaded ${loaded} instead of ${library}")
  endif()
  message(STATUS "Python package: as expected, with ${loaded}")
endfunction()

function(step_zip)
  set(work ${STAGE_DIR}/zip)
  make_packages(ZIP ${work} zip)
  list(LENGTH zip count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made '${zip}' instead of one zip")
  endif()
  run(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT listing)
  set(top ferry-${PROJECT_VERSION}-win64)
  string(PREPEND listing "\n")
  check_listing("${listing}" "\n${top}/bin/ferrycvt\\.exe\n" "\n${top}/bin/ferry\\.dll\n"
                "\n${top}/lib/libferry\\.dll\\.a\n" "\n${top}/include/ferry/base/errors\\.h\n"
                "\n${top}/include/ferry/ferry_export\\.h\n"
                "\n${top}/lib/cmake/ferry/ferryConfig\\.cmake\n" "\n${top}/LICENSE\n"
                "\n${top}/bin/ferryinfo\\.exe\n" "\n${top}/python/ferry/__init__\\.py\n"
                "\n${top}/sim/TarnCANopen\\.dll\n" "\n${top}/sim/ferry-sim\\.exe\n"
                "\n${top}/sim/instruments/kps-26\\.toml\n" "\n${top}/doc/host-guide\\.md\n")
  file(MAKE_DIRECTORY ${work}/unpacked)
  run(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${work}/unpacked)
  check_host(${work}/unpacked/${top} SHARED C cmake ${work}/host)
  check_simulated_instrument(${work}/unpacked/${top} ${work}/unpacked/${top}/sim/examples
                             ${work}/unpacked/${top}/sim ${work}/unpacked/${top}/sim/instruments
                             ${work}/sim)
endfunction()

if(NOT COMMAND step_${STEP})
  message(FATAL_ERROR "Unknown step '${STEP}'")
endif()
cmake_language(CALL step_${STEP})
