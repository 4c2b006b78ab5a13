// The HTTP server's engine on cpp-httplib: requests and answers turned from httplib's into the
// program's values and back, and the server's start and stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

#include "platform/httpmodule.h"
#include "platform/httpsystem.h"

namespace pckx {

namespace {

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

struct thttpengine {
  httplib::Server server;
  // stop and run each set their flag, then read the other's: one of them sees the other.
  std::atomic<bool> stopped{false}; // stop was called
  std::atomic<bool> started{false}; // run was called
  std::atomic<bool> over{false};    // run has returned
};

namespace {

thttpengine* create(thttpserver::thandler handler) {
  auto engine = std::make_unique<thttpengine>();
  auto serve = [handler = std::move(handler)](const httplib::Request& from, httplib::Response& to) {
    thttpanswer given;
    handler(requestof(from), given);
    answer(from, given, to);
  };
  engine->server.Get(".*", serve);
  engine->server.set_socket_options(ownportoptions);
  engine->server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& to, std::exception_ptr) {
        to.status = 500;
        to.set_content("internal error\n", "text/plain; charset=utf-8");
      });
  return engine.release();
}

void destroy(thttpengine* engine) {
  delete engine;
}

int bind(thttpengine* engine, const std::string& address, int port) {
  if (port == 0) {
    return std::max(engine->server.bind_to_any_port(address), 0);
  }
  return engine->server.bind_to_port(address, port) ? port : 0;
}

void run(thttpengine* engine) {
  engine->started = true;
  if (!engine->stopped) {
    engine->server.listen_after_bind();
  }
  engine->over = true;
}

void stop(thttpengine* engine) {
  engine->stopped = true;
  if (!engine->started) {
    return; // run will see the flag
  }
  // httplib's stop does nothing before its loop runs: a stop that comes as run begins waits
  // for the loop, which starts at once, or for run to have seen the flag.
  while (!engine->server.is_running() && !engine->over) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  engine->server.stop();
}

constexpr thttpmodule table = {httpmoduleversion, create, destroy, bind, run, stop};

} // namespace

} // namespace pckx

// The module's one export: the rest of it is hidden (platform/CMakeLists.txt). On Windows the
// engine is linked into the program, and nothing is exported.
#ifdef _WIN32
#define PCKX_HTTPMODULE_EXPORT
#else
#define PCKX_HTTPMODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PCKX_HTTPMODULE_EXPORT const pckx::thttpmodule* pckx_httpmodule() {
  return &pckx::table;
}
