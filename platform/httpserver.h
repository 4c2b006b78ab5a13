// A small HTTP/1.1 server on the packaged cpp-httplib: the program sees requests and answers as
// plain values, and the sockets, threads and the protocol's framing stay here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pckx {

struct thttprequest {
  std::string method;
  std::string path; // decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params; // the query's, decoded
  // The value of the first header called name (any case), or "".
  std::string header(const std::string& name) const;
  // The value of the query parameter name, or "".
  std::string param(const std::string& name) const;
};

// Hands on data of an answer; false when the client has gone (stop writing then).
using thttpsink = std::function<bool(const char* data, size_t size)>;

struct thttpanswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  // Data of a known length, asked for piece by piece (offset and most bytes wanted); the server
  // answers Range requests from it with 206 and the asked part. Returns false to break off.
  int64_t length = -1;
  std::function<bool(int64_t offset, size_t count, const thttpsink& sink)> piece;
  // Data of unknown length, sent chunked: written whole by one call; false breaks off.
  std::function<bool(const thttpsink& sink)> stream;
};

class thttpserver {
public:
  using thandler = std::function<void(const thttprequest&, thttpanswer&)>;
  // Every GET and HEAD request goes to handler, on one of the server's threads.
  explicit thttpserver(thandler handler);
  ~thttpserver();
  thttpserver(const thttpserver&) = delete;
  thttpserver& operator=(const thttpserver&) = delete;

  // Binds address at port (0: a free port); false when it cannot.
  bool bind(const std::string& address, int port);
  int port() const { return port_; }
  // Serves until stop is called (from any thread, also before run).
  void run();
  void stop();

private:
  struct tstate;
  std::unique_ptr<tstate> state_;
  int port_ = 0;
};

// Why no server can be made, or "" when one can: on Linux the server's engine is a module that
// this first call loads, beside the program's install, and it may be missing or broken.
std::string httpserverproblem();

// Opens url in the desktop's default browser, without waiting for it; false when no opener
// could be started.
bool openinbrowser(const std::string& url);

} // namespace pckx
