// What stands in the way of pck extract (links, hard links, FIFOs, sockets, devices), a tree
// changed under it while it runs, the ending signals, pck create's links and temporaries, pck's
// messages, and pckextract's rule for FIFOs and sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

tcommandresult pck(const tscratch& scratch, const std::vector<std::string>& args) {
  return runcommand(PCK_PATH, args, scratch.path());
}

void makefifo(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

// A socket bound to path; it stays on disk after the descriptor is closed.
void makesocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Every file below root whose name is one of pck's temporaries.
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& path : listtree(root)) {
    std::string last = fs::path(path).filename();
    if (last.rfind(".pck-", 0) == 0 || last.rfind(".out.pck.", 0) == 0) {
      found.push_back(path);
    }
  }
  return found;
}

std::string kindof(const std::string& path) {
  fs::file_status status = fs::symlink_status(path);
  switch (status.type()) {
  case fs::file_type::regular:
    return "file";
  case fs::file_type::symlink:
    return "link";
  case fs::file_type::fifo:
    return "fifo";
  case fs::file_type::socket:
    return "socket";
  case fs::file_type::directory:
    return "directory";
  case fs::file_type::not_found:
    return "none";
  default:
    return "other";
  }
}

// path without the ".movedN" that the swapper gave its directories.
std::string unmoved(std::string path) {
  for (size_t at; (at = path.find(".moved")) != std::string::npos;) {
    size_t end = at + 6;
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) {
      ++end;
    }
    path.erase(at, end - at);
  }
  return path;
}

// The first words of the lines of text that begin with two spaces, up to the first empty line.
std::vector<std::string> indentedwords(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(at, end - at);
    if (line.empty()) {
      break;
    }
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      words.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return words;
}

} // namespace

// Whatever stands in DIR where the archive puts a directory or a file: pck extract never writes
// outside DIR, never into a FIFO, socket or device, never through a link, and a replaced file is
// a new one.
TEST(pcksafety, whatstandsinthewayofextract) {
  const std::string archive = writepck({{"d/f", "new d/f"}, {"f", "new f"}});
  const std::string summary = "pck: a.pck: ";
  struct tcase {
    const char* name;
    std::function<void(const tscratch&)> setup; // in t/, beside outside/victim
    bool keep;
    int exitcode;
    std::string err;
    std::string fkind; // what t/f is afterwards ("file": holding "new f")
  } cases[] = {
      {"link as directory", [](auto& s) { fs::create_directory_symlink("../outside", s / "t/d"); },
       false, 1,
       "pck: d/f: a symbolic link stands where a directory is needed: d\n" + summary +
           "1 files extracted to t, 1 failed\n",
       "file"},
      {"link as directory, -k",
       [](auto& s) { fs::create_directory_symlink("../outside", s / "t/d"); }, true, 1,
       "pck: d/f: a symbolic link stands where a directory is needed: d\n" + summary +
           "1 files extracted to t, 1 failed\n",
       "file"},
      {"fifo as directory", [](auto& s) { makefifo(s / "t/d"); }, false, 1,
       "pck: d/f: a FIFO stands where a directory is needed: d\n" + summary +
           "1 files extracted to t, 1 failed\n",
       "file"},
      {"file as directory", [](auto& s) { writefile(s / "t/d", "x"); }, false, 1,
       "pck: d/f: a file stands where a directory is needed: d\n" + summary +
           "1 files extracted to t, 1 failed\n",
       "file"},
      {"link as file", [](auto& s) { fs::create_symlink("../outside/victim", s / "t/f"); }, false,
       0, summary + "2 files extracted to t\n", "file"},
      {"link as file, -k", [](auto& s) { fs::create_symlink("../outside/victim", s / "t/f"); },
       true, 0, summary + "1 files extracted to t, 1 kept\n", "link"},
      {"dangling link as file", [](auto& s) { fs::create_symlink("../outside/none", s / "t/f"); },
       false, 0, summary + "2 files extracted to t\n", "file"},
      {"hard link", [](auto& s) { fs::create_hard_link(s / "outside/victim", s / "t/f"); }, false,
       0, summary + "2 files extracted to t\n", "file"},
      {"hard link, -k", [](auto& s) { fs::create_hard_link(s / "outside/victim", s / "t/f"); },
       true, 0, summary + "1 files extracted to t, 1 kept\n", "file"},
      {"fifo as file", [](auto& s) { makefifo(s / "t/f"); }, false, 0,
       summary + "2 files extracted to t\n", "file"},
      {"fifo as file, -k", [](auto& s) { makefifo(s / "t/f"); }, true, 0,
       summary + "1 files extracted to t, 1 kept\n", "fifo"},
      {"socket as file", [](auto& s) { makesocket(s / "t/f"); }, false, 0,
       summary + "2 files extracted to t\n", "file"},
      {"link to a device as file", [](auto& s) { fs::create_symlink("/dev/null", s / "t/f"); },
       false, 0, summary + "2 files extracted to t\n", "file"},
      {"directory as file", [](auto& s) { fs::create_directory(s / "t/f"); }, false, 1,
       "pck: f: a directory stands there\n" + summary + "1 files extracted to t, 1 failed\n",
       "directory"},
  };
  for (const tcase& c : cases) {
    tscratch scratch;
    writefile(scratch / "a.pck", archive);
    fs::create_directory(scratch / "t");
    fs::create_directory(scratch / "outside");
    writefile(scratch / "outside/victim", "precious");
    c.setup(scratch);
    std::vector<std::string> args = {"extract", "-C", "t", "a.pck"};
    if (c.keep) {
      args.insert(args.begin() + 1, "-k");
    }
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, c.exitcode) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(listtree(scratch / "outside"), std::vector<std::string>{"victim"}) << c.name;
    EXPECT_EQ(readfile(scratch / "outside/victim"), "precious") << c.name;
    EXPECT_EQ(kindof(scratch / "t/f"), c.fkind) << c.name;
    if (c.fkind == "file" && !c.keep) {
      EXPECT_EQ(readfile(scratch / "t/f"), "new f") << c.name;
    }
    EXPECT_EQ(temporaries(scratch / "t"), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(scratch.outsideuntouched()) << c.name;
  }
}

// extract's ways of choosing and naming entries (--strip-components, --exclude, an archive on
// standard input) all write through the same safe output side.
TEST(pcksafety, everywayofextractingwritesbelowdironly) {
  const std::string pck = std::string(PCK_PATH) + " extract -q --strip-components 1 ";
  const std::pair<const char*, std::string> cases[] = {
      {"--strip-components", pck + "-C t a.pck"},
      {"--exclude", pck + "--exclude e -C t a.pck"},
      {"standard input", pck + "-C t - <a.pck"},
  };
  for (const auto& [name, command] : cases) {
    tscratch scratch;
    writefile(scratch / "a.pck",
              writepck({{"top/d/f", "new d/f"}, {"top/e/x", "left out"}, {"top/f", "new f"}}));
    fs::create_directory(scratch / "t");
    fs::create_directory(scratch / "outside");
    writefile(scratch / "outside/victim", "precious");
    fs::create_directory_symlink("../outside", scratch / "t/d");
    fs::create_symlink("../outside/victim", scratch / "t/f");
    tcommandresult result = runcommand("/bin/sh", {"-c", command}, scratch.path());
    EXPECT_EQ(result.exitcode, 1) << name;
    EXPECT_EQ(result.err, "pck: d/f: a symbolic link stands where a directory is needed: d\n")
        << name;
    EXPECT_EQ(kindof(scratch / "t/f"), "file") << name;
    EXPECT_EQ(readfile(scratch / "t/f"), "new f") << name;
    EXPECT_EQ(listtree(scratch / "outside"), std::vector<std::string>{"victim"}) << name;
    EXPECT_EQ(readfile(scratch / "outside/victim"), "precious") << name;
    EXPECT_TRUE(scratch.outsideuntouched()) << name;
  }
}

// pckextract follows links as it always has, but never waits on or writes into a FIFO or a
// socket; a device is written as a file is.
TEST(pcksafety, pckextractrefusesfifosandsockets) {
  const std::string text = "Exception EInOutError in module pckextract at ";
  struct tcase {
    const char* name;
    std::function<void(const tscratch&)> setup;
    int exitcode;
    bool denied; // the run ends on "File access denied."
  } cases[] = {
      {"fifo", [](auto& s) { makefifo(s / "f"); }, 1, true},
      {"link to a fifo", [](auto& s) { makefifo(s / "p"), fs::create_symlink("p", s / "f"); }, 1,
       true},
      {"socket", [](auto& s) { makesocket(s / "f"); }, 1, true},
      {"link to /dev/null", [](auto& s) { fs::create_symlink("/dev/null", s / "f"); }, 0, false},
  };
  for (const tcase& c : cases) {
    tscratch scratch;
    // Large enough to fill a pipe: a run that wrote into the FIFO would wait for a reader.
    writefile(scratch / "a.pck", writepck({{"f", std::string(1 << 20, 'x')}}));
    c.setup(scratch);
    tcommandresult result = runcommand(PCKEXTRACT_PATH, {"a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, c.exitcode) << c.name;
    if (c.denied) {
      EXPECT_EQ(result.out.substr(0, 1 + text.size()), "f" + text) << c.name;
      EXPECT_EQ(result.out.substr(result.out.size() - 21), "File access denied.\r\n") << c.name;
    } else {
      EXPECT_EQ(result.out, "f\r\n\r\ndone\r\n") << c.name;
    }
    EXPECT_TRUE(scratch.outsideuntouched()) << c.name;
  }
}

// Another process swaps the directories being extracted into for links to a directory outside,
// again and again; nothing lands outside, and every file that stands under an entry's name holds
// the whole entry.
TEST(pcksafety, directoriesswappedforlinksduringtherun) {
  std::vector<pckentry> entries;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 600; ++i) {
    std::string name = std::string(i % 2 ? "a" : "b") + "/s/" + std::to_string(i);
    contents[name] = testbytes(static_cast<size_t>(100 + i * 7), static_cast<uint32_t>(i));
    entries.push_back({name, contents[name], i % 3 == 0 ? 1 : 0});
  }
  for (int round = 0; round < 4; ++round) {
    tscratch scratch;
    writefile(scratch / "a.pck", writepck(entries));
    fs::create_directory(scratch / "t");
    fs::create_directory(scratch / "outside");
    std::atomic<bool> done = false;
    // Only real directories are moved, so that the swapper itself never reaches outside.
    std::thread swapper([&] {
      std::error_code ignored;
      for (int n = 0; !done; ++n) {
        for (const char* dir : {"a/s", "b/s", "a", "b"}) {
          std::string path = scratch / (std::string("t/") + dir);
          if (fs::is_directory(fs::symlink_status(path)) &&
              !fs::is_symlink(fs::path(path).parent_path())) {
            fs::rename(path, path + ".moved" + std::to_string(n), ignored);
            fs::create_directory_symlink(scratch / "outside", path, ignored);
          }
        }
        std::this_thread::yield();
        for (const char* dir : {"a", "b", "a/s", "b/s"}) {
          std::string path = scratch / (std::string("t/") + dir);
          if (fs::is_symlink(path)) {
            fs::remove(path, ignored);
            fs::create_directory(path, ignored);
          }
        }
      }
    });
    tcommandresult result = pck(scratch, {"extract", "-q", "-C", "t", "a.pck"});
    done = true;
    swapper.join();
    EXPECT_NE(result.exitcode, 2) << result.err;
    EXPECT_EQ(listtree(scratch / "outside"), std::vector<std::string>{});
    for (const std::string& path : listtree(scratch / "t")) {
      std::string full = scratch / ("t/" + path);
      if (fs::is_regular_file(fs::symlink_status(full))) {
        std::string name = unmoved(path);
        ASSERT_TRUE(contents.count(name)) << path;
        EXPECT_EQ(readfile(full), contents[name]) << path;
      }
    }
    EXPECT_EQ(temporaries(scratch / "t"), std::vector<std::string>{});
    EXPECT_TRUE(scratch.outsideuntouched());
  }
}

// Each ending signal at a random moment of an extraction and of a create: the run says so and
// exits with 128 + the signal, no temporary is left, and every file under its name is whole.
TEST(pcksafety, endingsignalsleavenohalffiles) {
  std::mt19937 random(24);
  const std::string big = testbytes(24 << 20, 7, true);
  std::vector<pckentry> entries = {
      {"a.txt", "first"}, {"b.txt", "second"}, {"big.bin", big, 1}, {"c.txt", "third"}};
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (int round = 0; round < 3; ++round) {
      tscratch scratch;
      writefile(scratch / "a.pck", writepck(entries));
      auto delay = std::uniform_int_distribution<unsigned>(0, 150000)(random);
      tcommandresult result = runsignalled(PCK_PATH, {"extract", "-v", "-C", "t", "a.pck"},
                                           scratch.path(), delay, number);
      std::string where = std::to_string(number) + " after " + std::to_string(delay) + "us";
      if (result.exitcode != 0) {
        EXPECT_EQ(result.exitcode, 128 + number) << where;
        // A signal before pck has taken the signals over finds nothing written yet.
        EXPECT_TRUE(result.err.find("stopped by SIG") != std::string::npos ||
                    !fs::exists(scratch / "t"))
            << where << result.err;
      }
      std::set<std::string> printed;
      for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos;
           at = end + 1) {
        printed.insert(result.out.substr(at, end - at));
      }
      for (const pckentry& entry : entries) {
        std::string path = scratch / ("t/" + entry.name);
        if (fileexists(path)) {
          EXPECT_EQ(readfile(path), entry.data) << where << " " << entry.name;
        }
        if (printed.count(entry.name) == 1) {
          EXPECT_TRUE(fileexists(path)) << where << " " << entry.name;
        }
      }
      if (fs::exists(scratch / "t")) {
        EXPECT_EQ(temporaries(scratch / "t"), std::vector<std::string>{}) << where;
      }

      fs::create_directory(scratch / "src");
      writefile(scratch / "src/big", big);
      writefile(scratch / "src/small", "small");
      delay = std::uniform_int_distribution<unsigned>(0, 150000)(random);
      result =
          runsignalled(PCK_PATH, {"create", "-q", "out.pck", "src"}, scratch.path(), delay, number);
      where = "create " + std::to_string(number) + " after " + std::to_string(delay) + "us";
      if (result.exitcode != 0) {
        EXPECT_EQ(result.exitcode, 128 + number) << where;
        EXPECT_FALSE(fileexists(scratch / "out.pck")) << where;
      } else {
        EXPECT_EQ(pck(scratch, {"test", "-q", "out.pck"}).exitcode, 0) << where;
      }
      EXPECT_EQ(temporaries(scratch.path()), std::vector<std::string>{}) << where;
      EXPECT_TRUE(scratch.outsideuntouched()) << where;
    }
  }
}

// An ending signal while many small files are made on one thread and on two (where files are
// made ahead of their turn): the same message and exit code, and the tree is what one thread had
// made by then, the places in the walk's order up to a point, every file whole.
TEST(pcksafety, endingsignalsleavewhatonethreadhadmade) {
  std::mt19937 random(39);
  std::vector<pckentry> entries;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 6000; ++i) {
    // Numbered so that the archive's order is the names' order.
    std::string name = "d" + std::to_string(100 + i / 200) + "/e" + std::to_string(1000 + i / 50) +
                       "/" + std::to_string(100000 + i);
    contents[name] = testbytes(static_cast<size_t>(random() % 3000), static_cast<uint32_t>(i));
    entries.push_back({name, contents[name], i % 2});
  }
  tscratch scratch;
  writefile(scratch / "a.pck", writepck(entries));
  // The places in the walk's order: each file after the directories it is the first in.
  std::vector<std::string> places;
  std::set<std::string> dirs;
  for (const auto& [name, data] : contents) {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (dirs.insert(name.substr(0, slash + 1)).second) {
        places.push_back(name.substr(0, slash + 1));
      }
    }
    places.push_back(name);
  }
  for (const char* threads : {"1", "2"}) {
    ::setenv("PCKEXTRACT_THREADS", threads, 1);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      fs::remove_all(scratch / "t");
      auto delay = std::uniform_int_distribution<unsigned>(5000, 60000)(random);
      tcommandresult result = runsignalled(PCK_PATH, {"extract", "-q", "-C", "t", "a.pck"},
                                           scratch.path(), delay, number);
      std::string where = std::string(threads) + " threads, signal " + std::to_string(number) +
                          " after " + std::to_string(delay) + "us";
      std::vector<std::string> found =
          fs::exists(scratch / "t") ? listtree(scratch / "t") : std::vector<std::string>{};
      if (result.exitcode == 0) {
        EXPECT_EQ(found.size(), places.size()) << where;
        continue;
      }
      EXPECT_EQ(result.exitcode, 128 + number) << where;
      // Once extraction has begun: "pck: a.pck: stopped by SIG... while extracting into t", and
      // at most the file under way named as unfinished.
      std::string first = result.err.substr(0, result.err.find('\n') + 1);
      std::string rest = result.err.substr(first.size());
      // A signal before pck has taken the signals over finds nothing written yet.
      EXPECT_TRUE(result.err.empty() ? found.empty()
                                     : first.starts_with("pck: ") &&
                                           first.find("stopped by SIG") != std::string::npos)
          << where << ": " << result.err;
      if (std::count_if(found.begin(), found.end(),
                        [](auto& path) { return path.back() != '/'; })) {
        EXPECT_TRUE(first.starts_with("pck: a.pck: stopped by SIG") &&
                    first.ends_with(" while extracting into t\n"))
            << where << ": " << result.err;
      }
      EXPECT_TRUE(rest.empty() || (rest.ends_with(": unfinished; removed\n") &&
                                   std::count(rest.begin(), rest.end(), '\n') == 1))
          << where << ": " << result.err;
      std::vector<std::string> prefix(places.begin(),
                                      places.begin() + static_cast<long>(found.size()));
      std::sort(prefix.begin(), prefix.end());
      EXPECT_EQ(found, prefix) << where;
      for (const std::string& path : found) {
        if (path.back() != '/') {
          EXPECT_EQ(readfile(scratch / ("t/" + path)), contents[path]) << where << " " << path;
        }
      }
    }
  }
  ::unsetenv("PCKEXTRACT_THREADS");
  EXPECT_TRUE(scratch.outsideuntouched());
}

// On a terminal, -v prints each path as soon as its file is in its turn: a run killed at a random
// moment (SIGKILL, which no program can act on) has shown no file that is not complete. On one
// thread it has shown every complete file but at most the one it was killed beside; on two, the
// complete files not shown yet are at most the small files made ahead of the walk's turn, which
// lie after the last path shown (a signal that pck takes removes them).
TEST(pcksafety, verbosepathsreachaterminalasfilesarecomplete) {
  std::mt19937 random(24);
  std::vector<pckentry> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back({"f" + std::to_string(100 + i),
                       testbytes(static_cast<size_t>(i % 4 == 3 ? 2 << 20 : 1000),
                                 static_cast<uint32_t>(i), true),
                       1});
  }
  tscratch scratch;
  writefile(scratch / "a.pck", writepck(entries));
  for (const char* threads : {"1", "2"}) {
    ::setenv("PCKEXTRACT_THREADS", threads, 1);
    for (int round = 0; round < 5; ++round) {
      fs::remove_all(scratch / "t");
      auto delay = std::uniform_int_distribution<unsigned>(20000, 300000)(random);
      tcommandresult result = runkilledonterminal(
          PCK_PATH, {"extract", "-v", "-q", "-C", "t", "a.pck"}, scratch.path(), delay);
      std::set<std::string> shown;
      for (size_t at = 0, end; (end = result.err.find("\r\n", at)) != std::string::npos;
           at = end + 2) {
        shown.insert(result.err.substr(at, end - at));
      }
      std::string where = std::string(threads) + " threads, " + std::to_string(delay) + "us";
      std::string lastshown = shown.empty() ? "" : *shown.rbegin(); // the names sort in order
      size_t completenotshown = 0;
      for (const pckentry& entry : entries) {
        std::string path = scratch / ("t/" + entry.name);
        bool complete = fileexists(path) && readfile(path) == entry.data;
        bool notshown = complete && shown.count(entry.name) == 0;
        completenotshown += notshown;
        EXPECT_TRUE(complete || shown.count(entry.name) == 0) << where << " " << entry.name;
        EXPECT_TRUE(!notshown || entry.name > lastshown) << where << " " << entry.name;
      }
      EXPECT_LE(completenotshown, threads[0] == '1' ? 1u : 4u) << where << ": " << result.err;
    }
  }
  ::unsetenv("PCKEXTRACT_THREADS");
  EXPECT_TRUE(scratch.outsideuntouched());
}

// pck create and links: a loop is cut where the link is, a directory reached twice without a
// loop is packed under both paths, /proc is not entered, --no-follow leaves links out, and a
// temporary file left by a cut-short run is never packed.
TEST(pcksafety, createfollowslinksasthetreeshowsthem) {
  struct tcase {
    const char* name;
    std::function<void(const tscratch&)> setup; // in tree/, which holds real/file
    std::vector<std::string> extra;             // options
    std::vector<std::string> packed;
    std::string warnings;
  } cases[] = {
      {"loop",
       [](auto& s) { fs::create_directory_symlink("..", s / "tree/real/up"); },
       {},
       {"tree/real/file"},
       "pck: tree/real/up: a symbolic link to tree, a directory that holds it; not followed (it "
       "would never end)\n"},
      {"link met before the real path",
       [](auto& s) { fs::create_directory_symlink("real", s / "tree/a-link"); },
       {},
       {"tree/a-link/file", "tree/real/file"},
       ""},
      {"two links to one directory",
       [](auto& s) {
         fs::create_directory_symlink("real", s / "tree/l1");
         fs::create_directory_symlink("real", s / "tree/l2");
       },
       {},
       {"tree/l1/file", "tree/l2/file", "tree/real/file"},
       ""},
      {"link into /proc",
       [](auto& s) { fs::create_directory_symlink("/proc", s / "tree/p"); },
       {},
       {"tree/real/file"},
       "pck: tree/p: a symbolic link into /proc; not followed (/proc holds the system's files)\n"},
      {"--no-follow",
       [](auto& s) {
         fs::create_directory_symlink("real", s / "tree/l");
         fs::create_symlink("real/file", s / "tree/f");
       },
       {"--no-follow"},
       {"tree/real/file"},
       "pck: tree/f: a symbolic link; left out (--no-follow)\n"
       "pck: tree/l: a symbolic link; left out (--no-follow)\n"},
      {"leftover temporary",
       [](auto& s) {
         writefile(s / "tree/.out.pck.Ab12Cd", "PCKF left behind");
         writefile(s / "tree/.out.pck.toolong", "a file of the user's");
       },
       {},
       {"tree/.out.pck.toolong", "tree/real/file"},
       "pck: tree/.out.pck.Ab12Cd: a temporary file of pck create, left by a run that was cut "
       "short; skipped\n"},
  };
  for (const tcase& c : cases) {
    tscratch scratch;
    fs::create_directories(scratch / "tree/real");
    writefile(scratch / "tree/real/file", "data");
    c.setup(scratch);
    std::vector<std::string> args = {"create", "-v"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"tree/out.pck", "tree"});
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, 0) << c.name << result.err;
    std::string names;
    for (const std::string& name : c.packed) {
      names += name + "\n";
    }
    EXPECT_EQ(result.out, names) << c.name;
    std::string summary = "pck: tree/out.pck: " + std::to_string(c.packed.size()) + " file" +
                          (c.packed.size() == 1 ? "" : "s") + ", ";
    EXPECT_EQ(result.err.substr(0, c.warnings.size() + summary.size()), c.warnings + summary)
        << c.name << result.err;
    EXPECT_TRUE(scratch.outsideuntouched()) << c.name;
  }
}

// pck's messages: the system's words, the entry named as stored, and what was wrong said plainly.
TEST(pcksafety, messagesinpckswords) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"ok.txt", "fine"}}));
  writefile(scratch / "-dash.pck", writepck({{"dash.txt", "dash"}}));
  writefile(scratch / "hostile.pck",
            writepck({{"/etc/x\x1b[31m", "absolute"}, {"a/../b", "dots"}, {"ok", "ok"}}));
  makesocket(scratch / "socket.pck"); // what no one can open, also as root
  struct tcase {
    std::vector<std::string> args;
    int exitcode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"frobnicate", "a.pck"},
       2,
       "",
       "pck: frobnicate: unknown command; the commands are list, test, extract, create, cat, "
       "mount, "
       "unmount, update, delete, convert, diff, hash and serve\n"
       "Try 'pck --help' for more information.\n"},
      {{"list", "--", "-dash.pck"}, 0, "dash.txt\n", ""},
      {{"list", "socket.pck"}, 2, "", "pck: socket.pck: open: No such device or address\n"},
      {{"extract", "-C", "a.pck", "a.pck"},
       2,
       "",
       "pck: a.pck: not a directory; -C names the directory to extract into\n"},
      {{"create", "-C", "a.pck", "x.pck", "."},
       2,
       "",
       "pck: a.pck: not a directory; -C names the directory the paths are taken from\n"},
      {{"extract", "-q", "-C", "out", "hostile.pck"},
       1,
       "",
       "pck: /etc/x\\x1b[31m: unsafe path\npck: a/../b: unsafe path\n"},
      {{"list", "hostile.pck"},
       0,
       "/etc/x\\x1b[31m\na/../b\nok\n",
       "pck: /etc/x\\x1b[31m: unsafe path, not extracted\npck: a/../b: unsafe path, not "
       "extracted\n"},
  };
  for (const tcase& c : cases) {
    tcommandresult result = pck(scratch, c.args);
    EXPECT_EQ(result.exitcode, c.exitcode) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(result.out, c.out) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(result.err, c.err) << c.args[0] << " " << c.args.back();
  }
  tprocessresult full = runprocess(PCK_PATH, {"list", "a.pck"}, scratch.path(), "/dev/full");
  EXPECT_EQ(full.exitcode, 2);
  tcommandresult diskfull = runcommand(
      "/bin/sh", {"-c", std::string(PCK_PATH) + " list a.pck >/dev/full"}, scratch.path());
  EXPECT_EQ(diskfull.err, "pck: standard output: write: No space left on device\n");
  EXPECT_TRUE(scratch.outsideuntouched());
}

// Every command and option that pck's help shows is in the man page and the bash completion.
TEST(pcksafety, helpmanpageandcompletionagree) {
  tscratch scratch;
  std::string manpage = readfile(std::string(PCK_DOC_DIR) + "/pck.1.scd");
  std::string completion = readfile(std::string(PCK_DOC_DIR) + "/pck.bash-completion");
  auto inmanpage = [&](const std::string& word) {
    return manpage.find("*" + word + "*") != std::string::npos;
  };
  auto incompletion = [&](const std::string& word) {
    for (size_t at = completion.find(word); at != std::string::npos;
         at = completion.find(word, at + 1)) {
      char before = completion[at - 1];
      char after = completion[at + word.size()];
      if (std::string(" '\"").find(before) != std::string::npos &&
          std::string(" '\"\n").find(after) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  std::string help = pck(scratch, {"--help"}).out;
  std::vector<std::string> commands = indentedwords(help.substr(help.find("Subcommands:\n") + 13));
  ASSERT_EQ(commands, (std::vector<std::string>{"list", "test", "extract", "create", "cat", "mount",
                                                "unmount", "update", "delete", "convert", "diff",
                                                "hash", "serve"}));
  for (const std::string& command : commands) {
    EXPECT_TRUE(inmanpage(command)) << command;
    EXPECT_TRUE(incompletion(command)) << command;
    std::string text = pck(scratch, {command, "--help"}).out;
    for (const std::string& names : indentedwords(text.substr(text.find("Options:\n") + 9))) {
      for (size_t at = 0, end; at < names.size(); at = end + 1) {
        end = names.find(',', at);
        end = end == std::string::npos ? names.size() : end;
        std::string option = names.substr(at, end - at);
        EXPECT_TRUE(inmanpage(option)) << command << " " << option;
        EXPECT_TRUE(incompletion(option)) << command << " " << option;
      }
    }
  }
}
