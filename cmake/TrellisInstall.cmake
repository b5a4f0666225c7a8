# Installing Trellis the way C libraries on Linux are installed: the
# GNUInstallDirs layout (cmake --install), a CMake package for
# find_package(Trellis), pkg-config files, and a Debian package built with
# CPack (cpack -G DEB in the build folder). Included once, at the end of the
# root list, when every target exists.
#
#   LIBDIR      libTrellis.so and libKestrelWrapper.so, side by side: Trellis
#               loads the messaging library from its own folder
#   BINDIR      trellis-host, kestrel, trellis-log
#   INCLUDEDIR  trellis/trellis_host.h, trellis/kestrel_wrapper.h
#   DOCDIR      the guides and examples/
#   DATADIR/dbus-1/interfaces  the messaging library's D-Bus interface
#               description, com.veltrix.Kestrel1.xml
#   LIBDIR/cmake/Trellis, LIBDIR/pkgconfig  the package files
#   MANDIR/man1  the programs' manual pages (cmake/TrellisManPages.cmake)
#   DATADIR/bash-completion/completions  their bash completion
#   lib/systemd/user  trellis-host.service, the user service; its ExecStart
#               names BINDIR under the prefix the install is made for
#   DATADIR/dbus-1/services  the D-Bus activation file of the service
#               instance's bus name, which starts that unit (or, on a bus
#               without systemd, the same command line)
#   lib/python3/dist-packages/kestrel  the Python module for applications
#   DOCDIR/copyright, DOCDIR/changelog.gz  as a Debian package holds them

include(${CMAKE_CURRENT_LIST_DIR}/TrellisInstallDirs.cmake)
include(CMakePackageConfigHelpers)

set(TRELLIS_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Trellis)
set(TRELLIS_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs find the libraries relative to themselves, so that an
# installed tree works wherever it was unpacked.
file(RELATIVE_PATH trellis_bin_to_lib
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(TARGET trellis_host_core)
  target_compile_definitions(trellis_host_core PRIVATE TRELLIS_HOST_BIN_TO_LIB="${trellis_bin_to_lib}")
endif()

install(TARGETS Trellis LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The real peers come from kestrel/ and host/; each is installed when built.
if(TARGET KestrelWrapper)
  install(TARGETS KestrelWrapper LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/kestrel/com.veltrix.Kestrel1.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
  # Its installed/path/launch queries load the messaging library of this prefix.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/kestrel/python/kestrel
    DESTINATION ${TRELLIS_INSTALL_PYTHONDIR}
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()
set(TRELLIS_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The messaging library's bus name of an application id (kestrel/bus_names.h):
# "com.veltrix.Kestrel.App." and the id with every byte but an ASCII letter or
# digit (and a leading digit) as "_" and two lower-case hex digits.
function(trellis_bus_name_for_app variable applicationID)
  set(label "")
  string(LENGTH "${applicationID}" length)
  if(length EQUAL 0)
    set(label "_")
  else()
    math(EXPR last "${length} - 1")
    foreach(at RANGE 0 ${last})
      string(SUBSTRING "${applicationID}" ${at} 1 unit)
      if(unit MATCHES "^[A-Za-z]$" OR (unit MATCHES "^[0-9]$" AND at GREATER 0))
        string(APPEND label "${unit}")
      else()
        string(HEX "${unit}" hex)
        string(APPEND label "_${hex}")
      endif()
    endforeach()
  endif()
  set(${variable} "com.veltrix.Kestrel.App.${label}" PARENT_SCOPE)
endfunction()
# The service instance the unit runs: the messaging library's default
# service id (kestrel/settings.h).
set(TRELLIS_SERVICE_APP_ID "vtsc.trellis.service")
trellis_bus_name_for_app(TRELLIS_SERVICE_BUS_NAME "${TRELLIS_SERVICE_APP_ID}")
if(TARGET trellis-host)
  install(TARGETS trellis-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  trellis_man_page(${PROJECT_SOURCE_DIR}/host/trellis-host.1.scd)
  install(FILES ${PROJECT_SOURCE_DIR}/host/trellis-host.bash-completion
    DESTINATION ${TRELLIS_COMPLETION_DIR} RENAME trellis-host)
  # The unit names the program by its absolute path, known only when
  # installing: cpack installs for /usr, into a staging DESTDIR.
  set(trellis_unit_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(trellis_unit_bindir "${CMAKE_INSTALL_BINDIR}")
  endif()
  # The activation file names it the same way.
  set(trellis_dbus_services_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
    set(trellis_dbus_services_dir "${CMAKE_INSTALL_DATADIR}/dbus-1/services")
  endif()
  install(CODE "
    set(TRELLIS_HOST_PROGRAM \"${trellis_unit_bindir}/trellis-host\")
    set(TRELLIS_SERVICE_APP_ID \"${TRELLIS_SERVICE_APP_ID}\")
    set(TRELLIS_SERVICE_BUS_NAME \"${TRELLIS_SERVICE_BUS_NAME}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/host/trellis-host.service.in\"
      \"${PROJECT_BINARY_DIR}/install-unit/trellis-host.service\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/install-unit/trellis-host.service\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TRELLIS_INSTALL_SYSTEMDUSERUNITDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/host/trellis-host.dbus-service.in\"
      \"${PROJECT_BINARY_DIR}/install-unit/${TRELLIS_SERVICE_BUS_NAME}.service\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/install-unit/${TRELLIS_SERVICE_BUS_NAME}.service\"
      DESTINATION \"${trellis_dbus_services_dir}\")
  ")
endif()
if(TARGET kestrel)
  set_target_properties(kestrel PROPERTIES INSTALL_RPATH "$ORIGIN/${trellis_bin_to_lib}")
  install(TARGETS kestrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  trellis_man_page(${PROJECT_SOURCE_DIR}/kestrel/tool/kestrel.1.scd)
  install(FILES ${PROJECT_SOURCE_DIR}/kestrel/tool/kestrel.bash-completion
    DESTINATION ${TRELLIS_COMPLETION_DIR} RENAME kestrel)
endif()
if(TARGET trellis-log)
  install(TARGETS trellis-log RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  trellis_man_page(${PROJECT_SOURCE_DIR}/tools/trellis-log/trellis-log.1.scd)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/trellis-log/trellis-log.bash-completion
    DESTINATION ${TRELLIS_COMPLETION_DIR} RENAME trellis-log)
endif()

install(FILES
  ${PROJECT_SOURCE_DIR}/include/trellis/trellis_host.h
  ${PROJECT_SOURCE_DIR}/include/trellis/kestrel_wrapper.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/trellis)

install(FILES
  ${PROJECT_SOURCE_DIR}/docs/host-authors.md
  ${PROJECT_SOURCE_DIR}/docs/external-applications.md
  ${PROJECT_SOURCE_DIR}/docs/operators.md
  ${PROJECT_SOURCE_DIR}/docs/python-applications.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The copyright file and the changelog (gzip -9n, as Debian wants them).
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian reports on the package by design, with the reasons.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME trellis)
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/docs/examples/minimal_host.c
  ${PROJECT_SOURCE_DIR}/docs/examples/minimal_app.c
  ${PROJECT_SOURCE_DIR}/docs/examples/minimal_app.py
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# find_package(Trellis): relocatable, so the same files serve a prefix given
# to cmake --install and the /usr of the Debian package.
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/TrellisConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TrellisConfig.cmake
  INSTALL_DESTINATION ${TRELLIS_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
# The ABI is fixed within a major version; the version file also refuses a
# 32-bit consumer, as the ABI is the 64-bit one.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/TrellisConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TrellisConfig.cmake
  ${PROJECT_BINARY_DIR}/TrellisConfigVersion.cmake
  DESTINATION ${TRELLIS_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder, for the
# same reason.
function(trellis_pc_path variable directory)
  if(IS_ABSOLUTE "${directory}")
    set(${variable} "${directory}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${directory}" PARENT_SCOPE)
  endif()
endfunction()
file(RELATIVE_PATH TRELLIS_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_PREFIX}/${TRELLIS_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TRELLIS_PC_PREFIX_FROM_PCDIR "${TRELLIS_PC_PREFIX_FROM_PCDIR}")
trellis_pc_path(TRELLIS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
# What a host's dlopen needs: nothing where the C library has it (glibc 2.34
# and later), -ldl before; found by linking a call, as the host would.
include(CheckSymbolExists)
check_symbol_exists(dlopen "dlfcn.h" TRELLIS_LIBC_HAS_DLOPEN)
if(TRELLIS_LIBC_HAS_DLOPEN OR NOT CMAKE_DL_LIBS)
  set(TRELLIS_PC_DL_LIBS "")
else()
  set(TRELLIS_PC_DL_LIBS "-l${CMAKE_DL_LIBS}")
endif()
trellis_pc_path(TRELLIS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
# trellis.pc: the headers, for hosts; trellis-kestrel.pc: the messaging
# library, for applications that link it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/trellis.pc.in ${PROJECT_BINARY_DIR}/trellis.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trellis.pc DESTINATION ${TRELLIS_PKGCONFIG_DIR})
if(TARGET KestrelWrapper)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/trellis-kestrel.pc.in ${PROJECT_BINARY_DIR}/trellis-kestrel.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/trellis-kestrel.pc DESTINATION ${TRELLIS_PKGCONFIG_DIR})
endif()

# The Debian package: everything above under /usr. Its dependencies are
# read from the binaries by dpkg-shlibdeps (dpkg-dev); the messaging library
# needs a session bus to talk on.
set(TRELLIS_PACKAGE_CONTACT "Trellis maintainers <trellis@packages.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "trellis")
set(CPACK_PACKAGE_VENDOR "Veltrix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TRELLIS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "message-routing applet for desktop hosts, with its D-Bus messaging library")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Trellis is a shared library that a desktop host process loads to route commands\n"
  "between the host's applets and external applications. The package holds\n"
  "libTrellis.so, the D-Bus messaging library libKestrelWrapper.so beside it, the\n"
  "reference host trellis-host with a user service for systemd, the command-line
"
  "application kestrel with its Python module for applications, the reader of
"
  "Trellis's own log trellis-log, the C
"
  "headers of both ABIs with a CMake package and pkg-config files, manual pages,
"
  "bash completion, and the guides for host authors, external-application
"
  "authors and operators.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module and its binding (the libraries' dependencies follow).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-gi")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus")
# The libraries in /usr/lib need the ldconfig trigger (lintian's
# lacks-ldconfig-trigger).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
