# Read by cpack before it builds a package: a Debian package names a real
# maintainer, which only the packager can give.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "A Debian package needs a maintainer: configure with "
    "-DXAVRO_PACKAGE_MAINTAINER=\"Your Name <you@your.mail.host>\" and run cpack again.")
endif()

# A package for another processor: the C library it depends on, from the
# newest GLIBC_ symbol version the program needs (readelf reads the program
# whatever processor it is for).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_XAVRO_LIBC_FROM)
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture is known for the processor ${CPACK_XAVRO_PROCESSOR}: "
      "add it beside the others in CMakeLists.txt")
  endif()
  find_program(xavro_readelf readelf)
  if(NOT xavro_readelf)
    message(FATAL_ERROR "readelf (binutils) is needed to name the C library a package for "
      "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} depends on")
  endif()
  execute_process(COMMAND ${xavro_readelf} -V --wide ${CPACK_XAVRO_LIBC_FROM}
    OUTPUT_VARIABLE xavro_versions RESULT_VARIABLE xavro_readelf_result)
  string(REGEX MATCHALL "GLIBC_[0-9][0-9.]*" xavro_versions "${xavro_versions}")
  set(xavro_libc "")
  foreach(version IN LISTS xavro_versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(version VERSION_GREATER xavro_libc)
      set(xavro_libc "${version}")
    endif()
  endforeach()
  if(NOT xavro_readelf_result EQUAL 0 OR NOT xavro_libc)
    message(FATAL_ERROR "No GLIBC_ symbol versions read from ${CPACK_XAVRO_LIBC_FROM}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${xavro_libc})")
endif()
