# The build hardened as Debian builds its packages (the flags of
# dpkg-buildflags with hardening=+all on amd64), for every target the project
# compiles, included by the root list after TrellisSanitizers.cmake and before
# any target exists:
#   -D_FORTIFY_SOURCE=2          checked variants of the C library's copies and
#                                formats where the sizes are known
#   -fstack-protector-strong     canaries in functions with arrays or addresses
#                                of locals taken
#   -fstack-clash-protection     large stack frames probed page by page
#   -Wformat -Werror=format-security   no format string that is not a literal
#                                without arguments
#   -Wl,-z,relro -Wl,-z,now      the relocations read-only after start-up, every
#                                symbol bound at load time
# TRELLIS_HARDENING (on by default, in every build type) is off in the
# instrumented builds (TRELLIS_SANITIZE, and the fuzzers, which set it): their
# runtimes check memory themselves, and the checked variants of
# _FORTIFY_SOURCE would stand between the program and the sanitizers'
# interceptors. _FORTIFY_SOURCE needs the optimiser (glibc warns without it,
# and warnings are errors in CI), so the Debug build, at -O0, goes without it
# and keeps the other flags.

option(TRELLIS_HARDENING "Harden the build as Debian's dpkg-buildflags do (off with sanitizers)" ON)

# TRELLIS_HARDENED tells the tests whether the flags are in force.
set(TRELLIS_HARDENED OFF)
if(TRELLIS_HARDENING AND TRELLIS_SANITIZE)
  message(STATUS "Hardening flags off in this instrumented build (TRELLIS_SANITIZE=${TRELLIS_SANITIZE})")
elseif(TRELLIS_HARDENING)
  set(TRELLIS_HARDENED ON)
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong
    -fstack-clash-protection
    -Wformat
    -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
