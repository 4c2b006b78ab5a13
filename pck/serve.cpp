// pck serve: the archives as a page in the browser, served on this machine until Ctrl+C.
#include <cstdio>
#include <memory>

#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/servesite.h"
#include "platform/randomsource.h"
#include "platform/signals.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

constexpr size_t tokenbytes = 24; // 192 random bits, written as hex in the address
// Random access as the mount's, in less memory: a browser reads a few entries at a time, not a
// tree through the kernel's threads. The checkpoints of a 240 MiB entry take 8 MiB.
constexpr trandomlimits accesslimits = {.span = 1 << 20,
                                        .spanbytes = size_t{16} << 20,
                                        .checkpointbytes = size_t{16} << 20,
                                        .readaheadspans = 2};
const char* const loopback = "127.0.0.1";

struct tserveoptions {
  std::vector<std::string> archives;
  int port = 0;
  bool open = false;
  std::string listen = loopback;
  std::string nameencoding;
};

std::string newtoken() {
  unsigned char bytes[tokenbytes];
  systemrandom(bytes, sizeof bytes);
  std::string token;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

// The archives opened, each with its tree; false after a diagnostic when one cannot be.
bool openroots(const tserveoptions& options, std::vector<tserveroot>& roots) {
  for (const std::string& path : options.archives) {
    if (path == "-") {
      diagnose("-", "pck serve reads archives from files, not from standard input");
      return false;
    }
    tserveroot root;
    root.path = path;
    root.archive = tarchive::open(path, options.nameencoding);
    if (!root.archive) {
      return false;
    }
    root.tree = std::make_unique<tservetree>(root.archive->pck());
    root.access = std::make_unique<trandomaccess>(root.archive->pck(), accesslimits);
    root.encoding = options.nameencoding.empty() ? "windows-1252" : options.nameencoding;
    roots.push_back(std::move(root));
  }
  return true;
}

bool isloopback(const std::string& address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

std::string urlof(const std::string& address, int port, const std::string& token) {
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return "http://" + host + ":" + std::to_string(port) + "/" + token + "/";
}

int runserve(const tserveoptions& options) {
  if (std::string problem = httpserverproblem(); !problem.empty()) {
    diagnose(problem);
    return exittrouble;
  }
  std::shared_ptr<tservesite> site;
  thttpserver server(
      [&site](const thttprequest& request, thttpanswer& answer) { site->handle(request, answer); });
  // Ctrl+C (and SIGTERM, SIGHUP) stop the server; the run then ends as a finished one, with 0.
  // The watch comes before any thread, so that they all leave the signals to it.
  tsignalwatch signals([&server](tstopsignal) { server.stop(); },
                       tsignalwatch::tthen::stopwatching);
  std::vector<tserveroot> roots;
  if (!openroots(options, roots)) {
    return exittrouble;
  }
  std::string token = newtoken();
  if (!server.bind(options.listen, options.port)) {
    diagnose(options.listen + ":" + std::to_string(options.port), "cannot listen there");
    return exittrouble;
  }
  if (!isloopback(options.listen)) {
    diagnose(options.listen, "listening beyond this machine: whoever has the address can read "
                             "the archives");
  }
  site = std::make_shared<tservesite>(std::move(roots), token, server.port());
  std::string url = urlof(options.listen, server.port(), token);
  stdstreams::out("pck serve: " + url + "\n");
  stdstreams::flushout();
  if (options.open && !openinbrowser(url)) {
    diagnose(url, "no browser could be started; open the address yourself");
  }
  server.run();
  stdstreams::err("pck serve: stopped\n");
  return exitdone;
}

} // namespace

void addservecommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<tserveoptions>();
  CLI::App* sub = app.add_subcommand(
      "serve", "Browse, search and preview archives in the browser, served on this machine");
  sub->add_option("-p,--port", options->port, "The port to listen on (default: a free one)")
      ->option_text("N");
  sub->add_flag("--open", options->open, "Open the page in the default browser");
  sub->add_option("--listen", options->listen,
                  "Listen on ADDR instead of 127.0.0.1 (others on the network can then reach "
                  "it with the address)")
      ->option_text("ADDR");
  sub->add_option("--name-encoding", options->nameencoding,
                  "Decode names and text that are not UTF-8 from ENC (CP932, GBK, CP1251, ...) "
                  "instead of Windows-1252")
      ->option_text("ENC");
  sub->add_option("ARCHIVE", options->archives, "The PCK archives, each a root of the page")
      ->required()
      ->option_text(" ");
  sub->footer("Prints the page's address, which carries a secret token; stops with Ctrl+C.\n\n"
              "Examples:\n"
              "  pck serve game.pck\n"
              "  pck serve --open game.pck patch.pck\n"
              "  pck serve --port 8080 game.pck");
  commands.add(sub, [options] { return runserve(*options); });
}
