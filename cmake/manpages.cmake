# Man pages: written in scdoc in doc/, turned into roff (and gzip-compressed, as Debian installs
# them) at build time. Without scdoc the build goes on without them.
find_program(PCKEXTRACT_SCDOC scdoc)
find_program(PCKEXTRACT_GZIP gzip)
if(NOT PCKEXTRACT_SCDOC OR NOT PCKEXTRACT_GZIP)
  message(WARNING "scdoc or gzip not found: the man pages are not built or installed "
                  "(scripts/setup.sh installs scdoc)")
endif()

# pckextract_manpage(NAME SECTION COMPONENT): builds doc/NAME.SECTION.scd into the build tree as
# NAME.SECTION and NAME.SECTION.gz, and installs the latter into the man directory of SECTION.
function(pckextract_manpage name section component)
  if(NOT PCKEXTRACT_SCDOC OR NOT PCKEXTRACT_GZIP)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/doc/${name}.${section}.scd)
  set(page ${PROJECT_BINARY_DIR}/doc/${name}.${section})
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${PCKEXTRACT_SCDOC} -DGZIP=${PCKEXTRACT_GZIP}
            -DSOURCE=${source} -DPAGE=${page} -P ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
    COMMENT "Building man page ${name}(${section})"
    VERBATIM
  )
  add_custom_target(manpage-${name} ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()
