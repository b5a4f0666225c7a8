# The install layout (GNUInstallDirs), shared by the install rules and by the
# tests that look for the installed files. The documentation folder is named
# after the Debian package, as Debian lays documentation out.
if(NOT DEFINED CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/trellis" CACHE PATH "Documentation (DATAROOTDIR/doc/trellis)")
endif()
include(GNUInstallDirs)
# systemd's user units, under the prefix (not LIBDIR: systemd reads
# lib/systemd/user of /usr and /usr/local whatever the library folder).
set(TRELLIS_INSTALL_SYSTEMDUSERUNITDIR "lib/systemd/user" CACHE PATH "User units of systemd (PREFIX/lib/systemd/user)")
# The Python module for applications, where Debian's python3 finds the
# modules of packages (PREFIX/lib/python3/dist-packages, whatever LIBDIR).
set(TRELLIS_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE PATH "Python modules (PREFIX/lib/python3/dist-packages)")
