# Debian packages through CPack: `cpack -G DEB` in the build directory (configured with
# -DCMAKE_INSTALL_PREFIX=/usr) makes one package per install component:
#   pckextract         the programs, pck serve's HTTP module, their man pages, completion and
#                      README (component tools)
#   libpckextract3     the shared library, when built with BUILD_SHARED_LIBS (component lib),
#                      named by its SONAME
#   libpckextract-dev  the face's header, the library to link, CMake package, pkg-config file,
#                      overview man page (component dev)
# The packages carry the programs' version (project(VERSION)); the library's own version is in
# its SONAME and so in the name of libpckextract3.
#   python3-pckx       the Python module pckx, when built (component python)
# The programs' dependencies are found from the binaries by dpkg-shlibdeps (package dpkg-dev).
set(PCKEXTRACT_PACKAGE_CONTACT "pckextract maintainers <maintainers@pckextract.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME pckextract)
set(CPACK_PACKAGE_VENDOR "pckextract")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PCKEXTRACT_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(BUILD_SHARED_LIBS)
  set(CPACK_COMPONENTS_ALL tools lib dev)
else()
  set(CPACK_COMPONENTS_ALL tools dev)
endif()
if(PCKEXTRACT_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # the shared library's shlibs file and ldconfig

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME pckextract)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The first line of a component's description is its package's synopsis.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "unpack, list and check PCK archives
pckextract unpacks PCK archives (files that begin with PCKF) into the current
directory: both entry-table layouts, stored and deflated entries, names in
UTF-8 or a legacy 8-bit code page. Nothing is ever written outside the current
directory, and damaged or short data are reported, never passed off as
success.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libpckextract${PCKEXTRACT_LIBRARY_SOVERSION})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "library to read PCK archives
A PCK archive as its entry table, every entry as stored, and entries read as
seekable streams, stored or inflated, with errors that carry their reason.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpckextract-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The face includes only the C++ standard library. A program links the static library with zlib
# and libdeflate (a dependency that cannot be read from a binary); the shared library needs them
# only at run time, which its own package declares.
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIB_PACKAGE_NAME} \
(= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
else()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libdeflate-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "library to read PCK archives - development files
The header <pckx/pckx.h>, the library to link, a CMake package
(find_package(pckextract), target pckextract::pckextract), a pkg-config file
(pckextract) and the overview page libpckextract(3), for C++20 programs that
read PCK archives: the entry table as stored, and entries read as seekable
streams, stored or inflated.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pckx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for one interpreter version; dpkg-shlibdeps finds the C libraries.
math(EXPR pckxnextminor "${Python_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), \
python3 (<< ${Python_VERSION_MAJOR}.${pckxnextminor})")
# pckx.filesystem (the fsspec protocol "pck") needs fsspec; dask moves archives between processes.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-fsspec, python3-aiohttp, python3-dask")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python module to read, extract, test and write PCK archives
pckx gives PCK archives to Python scripts in the shape of the standard
library's zipfile: the entry table, entries read whole or as seekable streams,
extraction that never writes outside its target, tests of every entry, and
archives written as pck create writes them. `python3 -m pckx` lists, tests and
extracts from a shell.")

# The license (LICENSE, MIT) as each package's copyright file, where Debian keeps it.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          RENAME copyright COMPONENT ${component})
endforeach()

include(CPack)
