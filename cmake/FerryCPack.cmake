# Packages of an installed tree (`cpack` in a build folder configured with
# BUILD_SHARED_LIBS=ON): on Linux one Debian package per install component
# (FerryPackage.cmake), on Windows one zip that holds them all.
#
# Debian packages are made from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, so that the library lies in Debian's
# multiarch folder (/usr/lib/<triplet>) and the triggers file, not a
# maintainer script, runs ldconfig.

# The components that this build installs something for: those that exist
# before the documents below are added to each of them.
get_cmake_property(FERRY_INSTALLED_COMPONENTS COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component ${FERRY_COMPONENTS})
  if(component IN_LIST FERRY_INSTALLED_COMPONENTS)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()
include(${PROJECT_SOURCE_DIR}/cmake/FerryDocs.cmake)

set(CPACK_PACKAGE_NAME ferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ferry developers")
set(CPACK_PACKAGE_CONTACT "${FERRY_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "HDP to binary data file converter and its instrument-support library")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

# Each package's synopsis and description (wrapped for Debian's 80 columns).
set(FERRY_SUMMARY_runtime "instrument-support library of ferrycvt")
set(FERRY_DESCRIPTION_runtime
    "The shared library for host measurement applications: error catalogue and\n"
    "hooks, data-set matrices, the binary data file writer and reader, ramp\n"
    "files, device control, CAN node access through the bridge library, serial\n"
    "instrument protocols and bindings of the acquisition and motion libraries.")
set(FERRY_SUMMARY_dev "instrument-support library of ferrycvt - development files")
set(FERRY_DESCRIPTION_dev
    "Headers (C11 and C++), the CMake package (find_package(ferry)), the\n"
    "pkg-config file and the host developer's guide of the ferry library.")
set(FERRY_SUMMARY_tools "HDP to binary data file converter and data file viewer")
set(FERRY_DESCRIPTION_tools
    "ferrycvt converts one HDP measurement file into a big-endian binary data\n"
    "file. ferryinfo reports what a binary data file or an HDP file holds,\n"
    "compares two files and draws the phase map as a PNG picture.")
set(FERRY_SUMMARY_python "Python access to ferry data files")
set(FERRY_DESCRIPTION_python
    "The ferry package reads binary data files and HDP files into numpy arrays,\n"
    "writes binary data files and converts HDP files, through the ferry shared\n"
    "library.")
set(FERRY_SUMMARY_sim "simulated instrument for ferry host applications")
set(FERRY_DESCRIPTION_sim
    "Stand-ins for the closed CAN bridge, acquisition, live-display and motion\n"
    "libraries, with an instrument described in a TOML file behind them, and\n"
    "the ferry-sim program that serves the serial devices on pseudo-terminals.")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ferry-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description starts with its own synopsis.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/ferry")
set(FERRY_RUNTIME_DEPENDENCY "${FERRY_PACKAGE_runtime} (= ${PROJECT_VERSION})")

set(FERRY_SECTION_runtime libs)
set(FERRY_SECTION_dev libdevel)
set(FERRY_SECTION_tools science)
set(FERRY_SECTION_python python)
set(FERRY_SECTION_sim devel)

foreach(component ${FERRY_COMPONENTS})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${FERRY_PACKAGE_${component}})
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${FERRY_SECTION_${component}})
  string(CONCAT description ${FERRY_DESCRIPTION_${component}})
  set(CPACK_DEBIAN_${C}_DESCRIPTION "${FERRY_SUMMARY_${component}}\n${description}")
endforeach()

# ldconfig runs through dpkg's trigger when the library comes or goes.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${FERRY_DEBIAN_DIR}/triggers COPYONLY)
# A package's lintian overrides, each with its reason, are
# cmake/debian/<component>.lintian-overrides.
foreach(component ${CPACK_COMPONENTS_ALL})
  set(overrides ${PROJECT_SOURCE_DIR}/cmake/debian/${component}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${FERRY_PACKAGE_${component}} COMPONENT ${component})
  endif()
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${FERRY_DEBIAN_DIR}/triggers)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${FERRY_RUNTIME_DEPENDENCY}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${FERRY_RUNTIME_DEPENDENCY}, python3:any, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)

include(CPack)
