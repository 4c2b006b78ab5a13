// The program's side of the HTTP server: requests as values, and the server through the engine's
// table (platform/httpmodule.h).
#include "platform/httpserver.h"

#include <algorithm>
#include <stdexcept>

#include "platform/httpmodule.h"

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

// The engine's table, which serve has made sure of (httpserverproblem) before it makes a server.
const thttpmodule& engines() {
  std::string problem;
  const thttpmodule* module = httpmodule(problem);
  if (!module) {
    throw std::logic_error(problem);
  }
  return *module;
}

} // namespace

std::string thttprequest::header(const std::string& name) const {
  return firstof(headers, name, true);
}

std::string thttprequest::param(const std::string& name) const {
  return firstof(params, name, false);
}

struct thttpserver::tstate {
  const thttpmodule& module;
  thttpengine* engine;
  ~tstate() { module.destroy(engine); }
};

thttpserver::thttpserver(thandler handler) {
  const thttpmodule& module = engines();
  state_.reset(new tstate{module, module.create(std::move(handler))});
}

thttpserver::~thttpserver() = default;

bool thttpserver::bind(const std::string& address, int port) {
  port_ = state_->module.bind(state_->engine, address, port);
  return port_ > 0;
}

void thttpserver::run() {
  state_->module.run(state_->engine);
}

void thttpserver::stop() {
  state_->module.stop(state_->engine);
}

std::string httpserverproblem() {
  std::string problem;
  httpmodule(problem);
  return problem;
}

} // namespace pckx
