# What each package says of itself: its documents, the licence, and on
# Debian the copyright file and changelog that every package must carry.

# Documents of each component, relative to the source root; a file that is
# not there (yet) is skipped. Only the components in CPACK_COMPONENTS_ALL
# (those with something to install) get documents.
set(FERRY_DOCS_dev README.md CHANGELOG.md docs/host-guide.md docs/sample-phase-map.png)
set(FERRY_DOCS_tools docs/ferryinfo.md)
set(FERRY_DOCS_python docs/python.md)
set(FERRY_DOCS_sim docs/simulated-instrument.md)

foreach(component ${CPACK_COMPONENTS_ALL})
  ferry_component_docdir(${component} docdir)
  foreach(doc ${FERRY_DOCS_${component}})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
      install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${docdir} COMPONENT ${component})
    endif()
  endforeach()
endforeach()

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT dev)
  return()
endif()

# Debian: /usr/share/doc/<package>/copyright in the machine-readable format,
# and changelog.gz, made from CHANGELOG.md (a native package's changelog).
set(FERRY_DEBIAN_MAINTAINER "Ferry developers <ferry@example.org>")
set(FERRY_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE FERRY_LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" FERRY_COPYRIGHT_LINE "${FERRY_LICENSE_TEXT}")
set(FERRY_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
# The licence's text below its title and copyright line, each line indented
# by one space, empty lines as " .".
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_body "${FERRY_LICENSE_TEXT}")
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " FERRY_LICENSE_BODY " ${license_body}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${FERRY_DEBIAN_DIR}/copyright @ONLY)

include(${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake)
ferry_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${FERRY_DEBIAN_DIR}/changelog
                       ferry "${FERRY_DEBIAN_MAINTAINER}")
find_program(FERRY_GZIP gzip)
add_custom_command(OUTPUT ${FERRY_DEBIAN_DIR}/changelog.gz
                   COMMAND ${FERRY_GZIP} -9nc ${FERRY_DEBIAN_DIR}/changelog > ${FERRY_DEBIAN_DIR}/changelog.gz
                   DEPENDS ${FERRY_DEBIAN_DIR}/changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                   COMMENT "Debian changelog" VERBATIM)
add_custom_target(ferry_debian_changelog ALL DEPENDS ${FERRY_DEBIAN_DIR}/changelog.gz)

foreach(component ${CPACK_COMPONENTS_ALL})
  ferry_component_docdir(${component} docdir)
  install(FILES ${FERRY_DEBIAN_DIR}/copyright ${FERRY_DEBIAN_DIR}/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
