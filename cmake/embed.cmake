# Writes OUTPUT, a C++ source holding the files FILES (names joined by commas, under DIRECTORY) as byte arrays
# and the table pck/serveassets.h declares. Run as cmake -P at build time.
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_svg "image/svg+xml")
set(arrays "")
set(table "")
set(number 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  file(READ "${DIRECTORY}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hexlength)
  math(EXPR size "${hexlength} / 2")
  get_filename_component(extension "${file}" LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  set(type "${types_${extension}}")
  if(type STREQUAL "")
    message(FATAL_ERROR "embed.cmake: no type for ${file}")
  endif()
  string(APPEND arrays "const unsigned char asset${number}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${file}\", \"${type}\", asset${number}, ${size}},\n")
  math(EXPR number "${number} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Written by cmake/embed.cmake from pck/serve/; do not edit.
#include \"pck/serveassets.h\"

namespace {
${arrays}
const tasset assets[] = {
${table}};
} // namespace

const tasset* assetat(const std::string& path) {
  for (const tasset& asset : assets) {
    if (path == asset.path) {
      return &asset;
    }
  }
  return nullptr;
}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
