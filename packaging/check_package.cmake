# Read by cpack before it builds a package: a Debian package names a real
# maintainer, which only the packager can give.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "A Debian package needs a maintainer: configure with "
    "-DXAVRO_PACKAGE_MAINTAINER=\"Your Name <you@your.mail.host>\" and run cpack again.")
endif()
