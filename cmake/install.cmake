# Installation (GNU directory layout): the programs with their man pages, shell completion and
# README, and the library for other programs: headers, the library itself, a CMake package
# (find_package(pckextract CONFIG), target pckextract::diraccess) and a pkg-config file.
# Each file belongs to a component, which packaging.cmake turns into a Debian package:
# tools (the programs), lib (the shared library, when built) and dev (what a program that uses the
# library is built with).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers of the library, relative to the top of the source tree. They are installed
# under include/pckextract/ in their folders, so that "diraccess/..." and "platform/..." includes
# work with that one directory on the include path. Every header that one of them includes must
# be listed here too; headers of a unit's inner parts (Unitname_part.h) stay private.
set(PCKEXTRACT_PUBLIC_HEADERS
  include/pckx/pckx.h
  diraccess/Unitdiraccess.h
  diraccess/Unitdiraccessarchive.h
  diraccess/Unitdiraccesspckf.h
  format/writer.h
  reading/prefetch.h
  text/Unitutf8.h
  inflate/streamconversion.h
  inflate/inflater.h
  inflate/zlib_inflate.h
  platform/codepage.h
  platform/exceptions.h
  platform/filehandle.h
  platform/filestream.h
  platform/stream.h
  platform/syserror.h
)

option(BUILD_SHARED_LIBS "Build the installed library as a shared library" OFF)
set(PCKEXTRACT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pckextract)
set(PCKEXTRACT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pckextract)

# The installed library holds the objects of the engine (diraccess) and of the platform layer
# beneath it, so that one target is enough to link. The programs and tests keep linking the two
# internal static libraries, which are built once: this target reuses their objects.
set(PCKEXTRACT_LIBRARY_LAYERS platform text inflate format reading diraccess)
list(TRANSFORM PCKEXTRACT_LIBRARY_LAYERS REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE pckextractobjects)
add_library(pckextractlib ${pckextractobjects})
if(BUILD_SHARED_LIBS)
  set_target_properties(${PCKEXTRACT_LIBRARY_LAYERS} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(pckextractlib PRIVATE
    LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/libpckextract.map)
  if(NOT PCKEXTRACT_SANITIZE AND NOT PCKEXTRACT_FUZZ)
    target_link_options(pckextractlib PRIVATE LINKER:-z,defs) # every symbol found at link time
  endif()
  set_property(TARGET pckextractlib APPEND PROPERTY
               LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/libpckextract.map)
endif()
add_library(pckextract::diraccess ALIAS pckextractlib)
set_target_properties(pckextractlib PROPERTIES
  OUTPUT_NAME pckextract
  EXPORT_NAME diraccess
  LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
)
target_include_directories(pckextractlib PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${PCKEXTRACT_INSTALL_INCLUDEDIR}>
)
# zlib_inflate.h includes zlib.h, so zlib is part of the interface.
target_link_libraries(pckextractlib PUBLIC ZLIB::ZLIB)
# libsodium hashes the lookup index's names and libdeflate compresses for the PCK writer, on
# threads of its own; a program that links the static library links them too.
find_package(Threads REQUIRED)
target_link_libraries(pckextractlib PRIVATE ${SODIUM_LIBRARY} ${LIBDEFLATE_LIBRARY} Threads::Threads)
target_compile_features(pckextractlib PUBLIC cxx_std_20)

install(TARGETS pckextractlib EXPORT pckextractTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
)
foreach(header IN LISTS PCKEXTRACT_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${PCKEXTRACT_INSTALL_INCLUDEDIR}/${folder} COMPONENT dev)
endforeach()

install(EXPORT pckextractTargets NAMESPACE pckextract::
        DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pckextractConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/pckextractConfig.cmake
                              INSTALL_DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pckextractConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pckextractConfig.cmake
              ${PROJECT_BINARY_DIR}/pckextractConfigVersion.cmake
        DESTINATION ${PCKEXTRACT_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config file names the prefix that the files are installed under, which is known only at
# install time (cmake --install --prefix, or the package root of cpack): the file is made then.
set(PCKEXTRACT_PC_PREFIX "@PCKEXTRACT_PC_PREFIX@") # kept for the second pass
# The static library needs libsodium, libdeflate and threads at every link; the shared one only
# at its own.
if(BUILD_SHARED_LIBS)
  set(PCKEXTRACT_PC_REQUIRES "")
  set(PCKEXTRACT_PC_REQUIRES_PRIVATE "libsodium libdeflate")
  set(PCKEXTRACT_PC_LIBS "")
else()
  set(PCKEXTRACT_PC_REQUIRES "libsodium libdeflate")
  set(PCKEXTRACT_PC_REQUIRES_PRIVATE "")
  set(PCKEXTRACT_PC_LIBS "-pthread")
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
  pckextract_manpage(pck 1 tools)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/pck.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pck
          COMPONENT tools)
endif()
