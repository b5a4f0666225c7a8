# The install layout (GNUInstallDirs), shared by the install rules and by the
# tests that look for the installed files. The documentation folder is named
# after the Debian package, as Debian lays documentation out.
if(NOT DEFINED CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/trellis" CACHE PATH "Documentation (DATAROOTDIR/doc/trellis)")
endif()
include(GNUInstallDirs)
