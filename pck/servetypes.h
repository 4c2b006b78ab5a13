// The Content-Type pck serve sends an entry with, by its name's extension, and how the page
// previews it. One fixed table: nothing is sniffed from the data, and no entry is ever sent as a
// type the browser would run as a page (HTML, XML, JavaScript go out as plain text or bytes).
#pragma once

#include <span>
#include <string_view>

struct tcontenttype {
  const char* extension; // lower case, without the dot
  const char* type;
  const char* preview; // "text", "image", "audio", "video"
};

// The type of the entry called name; application/octet-stream (preview "") for any other.
const tcontenttype& contenttypeof(std::string_view name);
// The whole table, for the page.
std::span<const tcontenttype> contenttypes();
