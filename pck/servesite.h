// What pck serve answers: the page, its JSON questions about the archives' trees, the entries'
// data (with ranges) and ZIP downloads. Every request must carry the token as the first
// component of its path and a Host that names the machine by address or as localhost, so that
// neither another site's page nor a name rebound to 127.0.0.1 can read the archives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pck/archive.h"
#include "pck/servetree.h"
#include "platform/httpserver.h"
#include "reading/random.h"

struct tserveroot {
  std::string path; // as the user gave it
  std::unique_ptr<tarchive> archive;
  std::unique_ptr<tservetree> tree;
  std::unique_ptr<pckx::trandomaccess> access;
  std::string encoding; // the legacy encoding of names and text: windows-1252 or the chosen one
};

class tservesite {
public:
  tservesite(std::vector<tserveroot> roots, std::string token, int port);
  void handle(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;

private:
  // Whether request may be answered at all; if not, answer says why.
  bool admitted(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void route(const std::string& route, const pckx::thttprequest& request,
             pckx::thttpanswer& answer) const;
  void roots(pckx::thttpanswer& answer) const;
  void directory(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void search(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void sizemap(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void entry(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void check(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  void zip(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  // The root and node a request names, or nullptr after answering 404.
  const tserveroot* rootof(const pckx::thttprequest& request, pckx::thttpanswer& answer) const;
  bool nodeof(const tserveroot& root, const pckx::thttprequest& request, uint32_t& node,
              pckx::thttpanswer& answer) const;
  // The nodes matching pattern in root, kept for the next pages of the same search.
  std::shared_ptr<const std::vector<uint32_t>> found(size_t root, const std::string& pattern) const;

  std::vector<tserveroot> roots_;
  std::string token_;
  int port_;

  struct tsearch {
    size_t root;
    std::string pattern;
    std::shared_ptr<const std::vector<uint32_t>> nodes;
  };
  mutable std::mutex searchmutex_;
  mutable std::vector<tsearch> searches_; // the latest few, the newest last
};
