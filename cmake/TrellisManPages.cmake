# Manual pages: each program's page is kept in scdoc(5) beside the program
# (host/trellis-host.1.scd, ...), turned into roff by scdoc at build time and
# compressed as Debian installs manual pages (gzip -9n). The pages carry the
# project's version; their date is TRELLIS_MAN_DATE_EPOCH, so that a build
# is reproducible.
#
#   trellis_man_page(<source.N.scd>)  builds <name>.N.gz and installs it in
#                                     MANDIR/manN
#
# Without scdoc (Debian's package scdoc, which scripts/install-deps.sh
# installs) the pages are left out with a warning, unless
# TRELLIS_BUILD_MAN_PAGES=ON asks for them.
find_program(TRELLIS_SCDOC scdoc)
if(TRELLIS_SCDOC)
  set(trellis_man_default ON)
else()
  set(trellis_man_default OFF)
endif()
option(TRELLIS_BUILD_MAN_PAGES "Build the manual pages (needs scdoc)" ${trellis_man_default})
set(TRELLIS_MAN_DATE_EPOCH 1767225600 CACHE STRING "Date of the manual pages, seconds since 1970")
if(TRELLIS_BUILD_MAN_PAGES)
  if(NOT TRELLIS_SCDOC)
    message(FATAL_ERROR "TRELLIS_BUILD_MAN_PAGES needs scdoc (apt-get install scdoc)")
  endif()
  find_program(TRELLIS_GZIP gzip REQUIRED)
  add_custom_target(man_pages ALL)
else()
  message(WARNING "scdoc not found: the manual pages are not built (apt-get install scdoc)")
endif()
set(TRELLIS_MAN_DIR ${PROJECT_BINARY_DIR}/man)

function(trellis_man_page source)
  if(NOT TRELLIS_BUILD_MAN_PAGES)
    return()
  endif()
  get_filename_component(file ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${file})          # trellis-host.1
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  get_filename_component(absolute ${source} ABSOLUTE)
  # @PROJECT_VERSION@ in the source becomes the version.
  configure_file(${absolute} ${TRELLIS_MAN_DIR}/${file} @ONLY)
  add_custom_command(
    OUTPUT ${TRELLIS_MAN_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TRELLIS_MAN_DATE_EPOCH}
            sh -c "'${TRELLIS_SCDOC}' < '${file}' > '${page}'"
    COMMAND ${TRELLIS_GZIP} -9nf ${page}
    DEPENDS ${TRELLIS_MAN_DIR}/${file}
    WORKING_DIRECTORY ${TRELLIS_MAN_DIR}
    COMMENT "Manual page ${page}"
    VERBATIM)
  add_custom_target(man_page_${page} DEPENDS ${TRELLIS_MAN_DIR}/${page}.gz)
  add_dependencies(man_pages man_page_${page})
  install(FILES ${TRELLIS_MAN_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
