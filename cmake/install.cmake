# Installation (GNU directory layout): the programs with their man pages, shell completion and
# README, and the library for other programs: its face (the headers under include/, installed as
# <pckx/pckx.h>), the library itself, a CMake package (find_package(pckextract CONFIG), target
# pckextract::pckextract) and a pkg-config file. Nothing but the face is installed: the library's
# inner layers are the programs' own.
# Each file belongs to a component, which packaging.cmake turns into a Debian package:
# tools (the programs), lib (the shared library, when built) and dev (what a program that uses the
# library is built with).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's own version, which the SONAME, the CMake package and the pkg-config file carry.
# It moves with the face, not with the programs (project(VERSION) is theirs): 3 is the face of
# include/pckx/pckx.h alone.
set(PCKEXTRACT_LIBRARY_VERSION 3.0.0)
string(REGEX MATCH "^[0-9]+" PCKEXTRACT_LIBRARY_SOVERSION ${PCKEXTRACT_LIBRARY_VERSION})

option(BUILD_SHARED_LIBS "Build the installed library as a shared library" OFF)
set(PCKEXTRACT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pckextract)

# The installed library holds the objects of the face's layer (reading) and of every library it
# links, found by following the links, so that the list follows the layers as they change. The
# programs and tests keep linking the internal static libraries, which are built once: this
# target reuses their objects.
set(PCKEXTRACT_LIBRARY_LAYERS reading)
set(pckextractqueue reading)
while(pckextractqueue)
  list(POP_FRONT pckextractqueue layer)
  get_target_property(links ${layer} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link} AND NOT link IN_LIST PCKEXTRACT_LIBRARY_LAYERS)
      get_target_property(type ${link} TYPE)
      get_target_property(imported ${link} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        list(APPEND PCKEXTRACT_LIBRARY_LAYERS ${link})
        list(APPEND pckextractqueue ${link})
      endif()
    endif()
  endforeach()
endwhile()
list(TRANSFORM PCKEXTRACT_LIBRARY_LAYERS REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE pckextractobjects)
add_library(pckextractlib ${pckextractobjects})
if(BUILD_SHARED_LIBS)
  set_target_properties(${PCKEXTRACT_LIBRARY_LAYERS} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The shared library exports the face alone (libpckextract.map).
  target_link_options(pckextractlib PRIVATE
    LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/libpckextract.map)
  # A library that no object needs is left out of the NEEDED entries rather than loaded for
  # nothing.
  target_link_options(pckextractlib PRIVATE LINKER:--as-needed)
  if(NOT PCKEXTRACT_SANITIZE AND NOT PCKEXTRACT_FUZZ)
    target_link_options(pckextractlib PRIVATE LINKER:-z,defs) # every symbol found at link time
  endif()
  set_property(TARGET pckextractlib APPEND PROPERTY
               LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/libpckextract.map)
endif()
add_library(pckextract::pckextract ALIAS pckextractlib)
set_target_properties(pckextractlib PROPERTIES
  OUTPUT_NAME pckextract
  EXPORT_NAME pckextract
  LINKER_LANGUAGE CXX
  VERSION ${PCKEXTRACT_LIBRARY_VERSION}
  SOVERSION ${PCKEXTRACT_LIBRARY_SOVERSION}
)
target_include_directories(pckextractlib PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
)
# zlib inflates, and libdeflate compresses for the PCK writer, on threads of its own. The face
# names neither: a program links them only with the static library, which cannot carry its
# dependencies.
find_package(Threads REQUIRED)
target_link_libraries(pckextractlib PRIVATE ZLIB::ZLIB ${LIBDEFLATE_LIBRARY} Threads::Threads)
target_compile_features(pckextractlib PUBLIC cxx_std_20)
if(BUILD_SHARED_LIBS)
  set(PCKEXTRACT_STATIC OFF)
else()
  set(PCKEXTRACT_STATIC ON)
endif()

install(TARGETS pckextractlib EXPORT pckextractTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
)
# The face: every header under include/, in its folder (include/pckx/pckx.h becomes
# ${includedir}/pckx/pckx.h, included as <pckx/pckx.h>).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(EXPORT pckextractTargets NAMESPACE pckextract::
        DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pckextractConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/pckextractConfig.cmake
                              INSTALL_DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pckextractConfigVersion.cmake
                                 VERSION ${PCKEXTRACT_LIBRARY_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pckextractConfig.cmake
              ${PROJECT_BINARY_DIR}/pckextractConfigVersion.cmake
        DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config file names the prefix that the files are installed under, which is known only at
# install time (cmake --install --prefix, or the package root of cpack): the file is made then.
set(PCKEXTRACT_PC_PREFIX "@PCKEXTRACT_PC_PREFIX@") # kept for the second pass
# The static library needs zlib, libdeflate and threads at every link; the shared one
# only at its own, which the program's link does not repeat.
if(PCKEXTRACT_STATIC)
  set(PCKEXTRACT_PC_REQUIRES "zlib libdeflate")
  set(PCKEXTRACT_PC_LIBS "-pthread")
else()
  set(PCKEXTRACT_PC_REQUIRES "")
  set(PCKEXTRACT_PC_LIBS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/pckextract.pc.in ${PROJECT_BINARY_DIR}/pckextract.pc.in
               @ONLY)
install(CODE "
  set(PCKEXTRACT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pckextract.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/pckextract.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/pckextract.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE)
" COMPONENT dev)

# The programs, their documentation and the completion of pck's commands.
install(TARGETS pckextract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tools)
include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
pckextract_manpage(pckextract 1 tools)
pckextract_manpage(libpckextract 3 dev)
if(TARGET pck)
  install(TARGETS pck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # pck serve's HTTP engine, which pck finds from its own folder (platform/CMakeLists.txt).
  if(TARGET httpservermodule)
    install(TARGETS httpservermodule LIBRARY DESTINATION ${PCKEXTRACT_MODULEDIR} COMPONENT tools)
  endif()
  pckextract_manpage(pck 1 tools)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/pck.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pck
          COMPONENT tools)
endif()

# The desktop's knowledge of PCK archives: the type (shared-mime-info: magic PCKF, glob *.pck) and
# an entry that offers to extract one beside itself. Debian's triggers update the databases.
if(TARGET pck)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/pckextract-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME pckextract.xml
          COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/pck.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
endif()
