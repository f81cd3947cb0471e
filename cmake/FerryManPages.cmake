# Manual pages: every docs/man/<program>.<section>.scd is written in scdoc's
# syntax and built into a compressed roff page, installed with the package
# of its program. @PROJECT_VERSION@ in a page becomes the version (its title
# line names it). Windows has no manual pages.
if(WIN32)
  return()
endif()

# The component of each program with a page; a page of another name goes
# with the tools.
set(FERRY_MAN_COMPONENT_ferry-sim sim)

find_program(FERRY_SCDOC scdoc)
find_program(FERRY_GZIP gzip)
file(GLOB FERRY_MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
if(FERRY_MAN_SOURCES AND NOT (FERRY_SCDOC AND FERRY_GZIP))
  message(WARNING "scdoc or gzip not found (Debian: scdoc): no manual pages are built")
  return()
endif()

set(FERRY_MAN_PAGES)
foreach(source ${FERRY_MAN_SOURCES})
  get_filename_component(page ${source} NAME_WLE) # ferrycvt.1
  string(REGEX MATCH "[^.]+$" section ${page})
  string(REGEX REPLACE "\\.[^.]+$" "" program ${page})
  set(roff ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${roff}.scd @ONLY)
  # scdoc reads standard input; gzip -n keeps the time stamp out, so the
  # same page always gives the same bytes.
  add_custom_command(OUTPUT ${roff}.gz
                     COMMAND ${FERRY_SCDOC} < ${roff}.scd > ${roff}
                     COMMAND ${FERRY_GZIP} -9nf ${roff}
                     DEPENDS ${roff}.scd
                     COMMENT "Manual page ${page}" VERBATIM)
  list(APPEND FERRY_MAN_PAGES ${roff}.gz)
  set(component ${FERRY_MAN_COMPONENT_${program}})
  if(NOT component)
    set(component tools)
  endif()
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(ferry_man_pages ALL DEPENDS ${FERRY_MAN_PAGES})
