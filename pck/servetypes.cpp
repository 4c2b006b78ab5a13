/*
 * Finds a file's content type and preview kind by looking up its extension in a constant table,
 * scanned from the top. Names without an extension, and extensions the table lacks, share one
 * fallback record. What both functions return points into static storage, so it stays valid for
 * the whole run.
 */
#include "pck/servetypes.h"

#include <cctype>
#include <string>

namespace {

constexpr const char* plaintext = "text/plain; charset=utf-8";

// Text goes out as bytes of no declared encoding beyond UTF-8's: the page decodes it and says
// which encoding it took. SVG is an image type: the page shows it in <img>, where no script
// runs, and the entry's own answer carries a policy that forbids scripts besides.
constexpr tcontenttype table[] = {
    {"png", "image/png", "image"},    {"jpg", "image/jpeg", "image"},
    {"jpeg", "image/jpeg", "image"},  {"gif", "image/gif", "image"},
    {"webp", "image/webp", "image"},  {"bmp", "image/bmp", "image"},
    {"ico", "image/x-icon", "image"}, {"svg", "image/svg+xml", "image"},
    {"avif", "image/avif", "image"},  {"ogg", "audio/ogg", "audio"},
    {"oga", "audio/ogg", "audio"},    {"opus", "audio/ogg", "audio"},
    {"mp3", "audio/mpeg", "audio"},   {"wav", "audio/wav", "audio"},
    {"flac", "audio/flac", "audio"},  {"m4a", "audio/mp4", "audio"},
    {"weba", "audio/webm", "audio"},  {"mp4", "video/mp4", "video"},
    {"m4v", "video/mp4", "video"},    {"webm", "video/webm", "video"},
    {"ogv", "video/ogg", "video"},    {"txt", plaintext, "text"},
    {"md", plaintext, "text"},        {"ini", plaintext, "text"},
    {"cfg", plaintext, "text"},       {"conf", plaintext, "text"},
    {"json", plaintext, "text"},      {"xml", plaintext, "text"},
    {"html", plaintext, "text"},      {"htm", plaintext, "text"},
    {"css", plaintext, "text"},       {"js", plaintext, "text"},
    {"lua", plaintext, "text"},       {"py", plaintext, "text"},
    {"csv", plaintext, "text"},       {"tsv", plaintext, "text"},
    {"log", plaintext, "text"},       {"yaml", plaintext, "text"},
    {"yml", plaintext, "text"},       {"toml", plaintext, "text"},
    {"c", plaintext, "text"},         {"h", plaintext, "text"},
    {"cpp", plaintext, "text"},       {"shader", plaintext, "text"},
    {"glsl", plaintext, "text"},      {"hlsl", plaintext, "text"},
    {"fx", plaintext, "text"},        {"lst", plaintext, "text"},
};

// Kept apart from the table so that contenttypes does not list it.
constexpr tcontenttype bytes = {"", "application/octet-stream", ""};

} // namespace

// "docs/Read.Me.TXT" is cut to "Read.Me.TXT", then to "TXT", and matches as "txt". Cutting at the
// slash first keeps the dot of a directory, as in "v1.2/readme", from starting an extension.
const tcontenttype& contenttypeof(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = last.rfind('.');
  // A leading dot starts a hidden file's name, not an extension: ".ini" goes out as bytes. A
  // trailing dot passes here, but its empty extension matches no row.
  if (dot == std::string_view::npos || dot == 0) {
    return bytes;
  }
  std::string extension(last.substr(dot + 1));
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold for
  // bytes above 127; hence the cast.
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const tcontenttype& known : table) {
    if (extension == known.extension) {
      return known;
    }
  }
  return bytes;
}

std::span<const tcontenttype> contenttypes() {
  return table;
}
