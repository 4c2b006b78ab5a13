#include "platform/httpserver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

#include "platform/httpsystem.h"

namespace pckx {

namespace {

// Header names are ASCII, compared without regard to case (RFC 9110, 5.1).
bool sameasciiname(const std::string& left, const std::string& right) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [&](char l, char r) { return lower(l) == lower(r); });
}

std::string firstof(const std::vector<std::pair<std::string, std::string>>& pairs,
                    const std::string& name, bool anycase) {
  for (const auto& [key, value] : pairs) {
    if (anycase ? sameasciiname(key, name) : key == name) {
      return value;
    }
  }
  return "";
}

thttprequest requestof(const httplib::Request& from) {
  thttprequest request;
  request.method = from.method;
  request.path = from.path;
  request.headers.assign(from.headers.begin(), from.headers.end());
  request.params.assign(from.params.begin(), from.params.end());
  return request;
}

void answer(const httplib::Request& request, thttpanswer& given, httplib::Response& to) {
  to.status = given.status;
  if (!given.piece) {
    // httplib would cut any answer to a Range request, a refusal's text too: only data of a
    // known length are answered in parts. The request is httplib's own, not const beneath.
    const_cast<httplib::Request&>(request).ranges.clear();
  }
  for (const auto& [key, value] : given.headers) {
    to.set_header(key, value);
  }
  if (given.piece) {
    // httplib answers the Range itself (206 with the part, or 416) where it chooses the status.
    if (given.status == 200) {
      to.status = -1;
    }
    // httplib 0.11 takes ranges as they come: those that end past the data end at their end
    // (RFC 9110, 14.1.2), and one that begins past them is not satisfiable.
    for (auto& [first, last] : const_cast<httplib::Request&>(request).ranges) {
      if (first < 0) {
        last = std::min<ssize_t>(last, given.length); // the last bytes: (-1, count)
      } else if (first >= given.length) {
        to.status = 416;
        to.set_header("Content-Range", "bytes */" + std::to_string(given.length));
        const_cast<httplib::Request&>(request).ranges.clear();
        to.set_content("", given.type);
        return;
      } else if (last >= given.length) {
        last = -1;
      }
    }
    auto piece = std::move(given.piece);
    to.set_content_provider(static_cast<size_t>(given.length), given.type,
                            [piece](size_t offset, size_t count, httplib::DataSink& sink) {
                              thttpsink write = [&sink](const char* data, size_t size) {
                                return sink.is_writable() && sink.write(data, size);
                              };
                              return piece(static_cast<int64_t>(offset), count, write);
                            });
  } else if (given.stream) {
    auto stream = std::move(given.stream);
    to.set_chunked_content_provider(given.type, [stream](size_t, httplib::DataSink& sink) {
      thttpsink write = [&sink](const char* data, size_t size) {
        return sink.is_writable() && sink.write(data, size);
      };
      bool whole = stream(write);
      if (whole) {
        sink.done();
      }
      return whole;
    });
  } else {
    to.set_content(given.body, given.type);
  }
}

} // namespace

std::string thttprequest::header(const std::string& name) const {
  return firstof(headers, name, true);
}

std::string thttprequest::param(const std::string& name) const {
  return firstof(params, name, false);
}

struct thttpserver::tstate {
  httplib::Server server;
  // stop and run each set their flag, then read the other's: one of them sees the other.
  std::atomic<bool> stopped{false}; // stop was called
  std::atomic<bool> started{false}; // run was called
  std::atomic<bool> over{false};    // run has returned
};

thttpserver::thttpserver(thandler handler) : state_(std::make_unique<tstate>()) {
  auto serve = [handler](const httplib::Request& from, httplib::Response& to) {
    thttpanswer given;
    handler(requestof(from), given);
    answer(from, given, to);
  };
  state_->server.Get(".*", serve);
  state_->server.set_socket_options(ownportoptions);
  state_->server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& to, std::exception_ptr) {
        to.status = 500;
        to.set_content("internal error\n", "text/plain; charset=utf-8");
      });
}

thttpserver::~thttpserver() = default;

bool thttpserver::bind(const std::string& address, int port) {
  if (port == 0) {
    port_ = state_->server.bind_to_any_port(address);
    return port_ > 0;
  }
  port_ = port;
  return state_->server.bind_to_port(address, port);
}

void thttpserver::run() {
  state_->started = true;
  if (!state_->stopped) {
    state_->server.listen_after_bind();
  }
  state_->over = true;
}

void thttpserver::stop() {
  state_->stopped = true;
  if (!state_->started) {
    return; // run will see the flag
  }
  // httplib's stop does nothing before its loop runs: a stop that comes as run begins waits
  // for the loop, which starts at once, or for run to have seen the flag.
  while (!state_->server.is_running() && !state_->over) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.stop();
}

} // namespace pckx
