# The Windows release: pck-VERSION-windows-x86_64.zip made by `cpack -G ZIP` in a build with
# cmake/mingw-w64-x86_64.cmake, holding the two programs, a README for Windows users and the
# license, in one folder.
install(TARGETS pckextract RUNTIME DESTINATION . COMPONENT tools)
if(TARGET pck)
  install(TARGETS pck RUNTIME DESTINATION . COMPONENT tools)
endif()
# Text files with Windows's line ends, so that every editor there shows their lines.
configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .
        COMPONENT tools)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pck-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
