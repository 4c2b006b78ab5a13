// pck mount through the kernel: the mounted tree against what pck extract writes, reads at any
// offset, readers in parallel, damaged data, unmounting with files open and a mount in the
// foreground ended by a signal. They need root and /dev/fuse, and are skipped without them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Names of deep trees, in UTF-8 and in Windows-1252 bytes, differing in case, sometimes repeated
// or clashing with a directory (which extraction refuses and the mount leaves out); "a.b7" sorts
// before the directory "a" although the name "a" sorts first.
std::vector<pckentry> randomentries(uint32_t seed, size_t count) {
  static const char* const parts[] = {
      "a",   "a.b",     "B",    "b",   "deep", "\xc3\xbc", "\xc3\x86r\xc3\xb8",
      "x y", "caf\xe9", "Data", "data"};
  std::mt19937 random(seed);
  std::vector<pckentry> entries;
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    for (size_t depth = random() % 7; depth > 0; --depth) {
      name += std::string(parts[random() % std::size(parts)]) + "/";
    }
    name += parts[random() % std::size(parts)] + std::to_string(random() % 40);
    size_t size = random() % 4 == 0 ? random() % 300000 : random() % 3000;
    entries.push_back(pckfile(name,
                              testbytes(size, seed + static_cast<uint32_t>(i), random() % 2 == 0),
                              static_cast<int32_t>(random() % 2)));
  }
  return entries;
}

// Text and random-looking bytes in turn, several MiB: deflate makes blocks of every kind.
std::string mixedbytes(size_t size, uint32_t seed) {
  std::string out;
  for (uint32_t part = 0; out.size() < size; ++part) {
    // Part lengths run from 30000 to below 120000 bytes: part 0 has 30000, part 1 has 37919. Parts
    // 0, 3, 6 and so on are the random-looking ones.
    out += testbytes(30000 + part * 7919 % 90000, seed + part, part % 3 != 0);
  }
  // The last part usually overshoots, so the result is cut to the exact size.
  out.resize(size);
  return out;
}

class climount : public ::testing::Test {
protected:
  // A skip returns from here and the test body doesn't run. TearDown still does, and finds
  // mounted_ false.
  void SetUp() override {
    if (!fs::exists("/dev/fuse")) {
      GTEST_SKIP() << "no /dev/fuse here: the mount tests need FUSE";
    }
    if (runprocess("/usr/bin/id", {"-u"}, scratch_.path()).output != "0\n") {
      GTEST_SKIP() << "not root: the mount tests mount file systems";
    }
    fs::create_directory(mountpoint());
  }
  // Always unmounted, also after a failure, so that nothing hangs on the mount.
  void TearDown() override {
    if (mounted_) {
      // The z option detaches the mount even while files on it are still open.
      runprocess("/usr/bin/fusermount3", {"-uz", mountpoint()}, scratch_.path());
    }
  }

  std::string mountpoint() const { return scratch_ / "mnt"; }

  // The command has to exit by itself and leave the mount up; after 60 seconds timeout ends it
  // with a nonzero code. ASSERT_EQ leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void mount(const std::string& archive) {
    writefile(scratch_ / "archive.pck", archive);
    tprocessresult mounted = runprocess(
        "/usr/bin/timeout", {"60", PCK_PATH, "mount", scratch_ / "archive.pck", mountpoint()},
        scratch_.path());
    ASSERT_EQ(mounted.exitcode, 0);
    mounted_ = true;
  }

  void unmount() {
    EXPECT_EQ(
        runprocess("/usr/bin/timeout", {"60", PCK_PATH, "unmount", mountpoint()}, scratch_.path())
            .exitcode,
        0);
    mounted_ = false;
  }

  tscratch scratch_;
  bool mounted_ = false;
};

// Whether dir (whose parent is a canonical path) is a mount point of the system; dir itself is
// not looked at, which would wait on a mount that does not answer.
bool ismounted(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  const fs::path path(dir);
  const std::string canonical = (fs::canonical(path.parent_path()) / path.filename()).string();
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
    if (point == canonical) {
      return true;
    }
  }
  return false;
}

// A child process that runs program with args in cwd, standard error to errpath, with the ending
// signals taken as the system takes them by default (whatever the test runner set); killed at
// the end should it still run.
class tchild {
public:
  tchild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
         const std::string& errpath) {
    pid_ = ::fork();
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(number, SIG_DFL);
      }
      int null = ::open("/dev/null", O_RDWR);
      int err = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (::chdir(cwd.c_str()) != 0) {
        ::_exit(126);
      }
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~tchild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  tchild(const tchild&) = delete;
  tchild& operator=(const tchild&) = delete;

  void signal(int number) const { ::kill(pid_, number); }
  // The exit code once the child has ended (128 + N for signal N), or -1 when it still runs after
  // timeout.
  int wait(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
};

// Returns fewer than count bytes where the file ends or a read fails. The clear() is needed
// because a short read leaves the stream failed, and seekg would then do nothing.
std::string readat(std::ifstream& in, int64_t offset, size_t count) {
  std::string out(count, '\0');
  in.clear();
  in.seekg(offset);
  in.read(out.data(), static_cast<std::streamsize>(count));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

TEST_F(climount, treeisextractionstree) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::string archive = writepck(randomentries(seed, 150));
    ASSERT_NO_FATAL_FAILURE(mount(archive));
    // Files left from the previous seed would show up as differences.
    fs::remove_all(scratch_ / "out");
    runprocess(PCK_PATH, {"extract", "-C", scratch_ / "out", scratch_ / "archive.pck"},
               scratch_.path());
    // diff -r exits with 0 only if both trees hold the same names with the same contents.
    EXPECT_EQ(runprocess("/usr/bin/diff", {"-r", scratch_ / "out", mountpoint()}, scratch_.path())
                  .exitcode,
              0)
        << "seed " << seed;
    unmount();
  }
}

TEST_F(climount, readsanyrangeinparallel) {
  const std::vector<std::string> datas = {mixedbytes(5 << 20, 1), testbytes(3 << 20, 2),
                                          mixedbytes(1 << 20, 3)};
  ASSERT_NO_FATAL_FAILURE(
      mount(writepck({pckfile("deflated", datas[0], 1), pckfile("stored", datas[1], 0),
                      pckfile("dir/small", datas[2], 1)})));
  const char* const names[] = {"deflated", "stored", "dir/small"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    readers.emplace_back([&, seed] {
      std::mt19937 random(seed);
      for (int round = 0; round < 150; ++round) {
        size_t file = seed == 0 ? 0 : random() % 3; // one reader keeps to one file
        // Opened anew each round, so opening and closing also run in parallel with the reads.
        std::ifstream in(mountpoint() + "/" + names[file], std::ios::binary);
        const std::string& data = datas[file];
        // The offset stays inside the data, as substr throws beyond its end. The count may run
        // past the end, where both sides are cut alike.
        int64_t offset = static_cast<int64_t>(random() % data.size());
        size_t count = random() % 2 == 0 ? 4096 : random() % 300000;
        if (readat(in, offset, count) != data.substr(static_cast<size_t>(offset), count)) {
          ++wrong;
        }
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before wrong is compared
  // and the locals go.
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(climount, damageddatafailafterthegoodbytes) {
  const std::string data = testbytes(3 << 20, 4, true); // every block Huffman-coded
  std::string deflated = rawdeflate(data);
  // Changes 64 bytes from three quarters of the deflated data on; XOR with a nonzero value alters
  // every one of them.
  for (size_t i = deflated.size() * 3 / 4; i < deflated.size() * 3 / 4 + 64; ++i) {
    deflated[i] = static_cast<char>(deflated[i] ^ 0x5a);
  }
  pckentry damaged = pckfile("damaged", data, 1);
  damaged.stored = deflated;
  ASSERT_NO_FATAL_FAILURE(mount(writepck({damaged})));
  std::ifstream in(mountpoint() + "/damaged", std::ios::binary);
  // Half of the data inflates from stored bytes well before the damage, so it must arrive intact.
  EXPECT_EQ(readat(in, 0, data.size() / 2), data.substr(0, data.size() / 2));
  // Starts again at 0 and runs into the damage, so the stream fails with fewer bytes than asked
  // for.
  std::string all = readat(in, 0, data.size());
  EXPECT_TRUE(in.bad() || in.fail());
  EXPECT_LT(all.size(), data.size());
}

TEST_F(climount, unmountswithfilesopen) {
  const std::string data = mixedbytes(2 << 20, 5);
  ASSERT_NO_FATAL_FAILURE(mount(writepck({pckfile("open", data, 1)})));
  std::ifstream in(mountpoint() + "/open", std::ios::binary);
  EXPECT_EQ(readat(in, 0, 1000), data.substr(0, 1000));
  // The stream stays open across the unmount, which must still succeed.
  unmount();
  // With the mount gone, the empty directory made in SetUp shows again.
  EXPECT_TRUE(fs::is_empty(mountpoint()));
  // The open file must still deliver its remaining bytes. The count reaches 1000 past the end, so
  // the read stops where substr does.
  EXPECT_EQ(readat(in, 1000, data.size()), data.substr(1000));
}

// In the foreground the mount is the process: an ending signal (SIGINT from the terminal, SIGTERM
// from a service manager, SIGHUP when the terminal goes) unmounts it, and the run ends well.
TEST_F(climount, foregroundendsonasignalunmountedandwell) {
  const std::string data = mixedbytes(1 << 20, 6);
  writefile(scratch_ / "archive.pck", writepck({pckfile("file", data, 1)}));
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    mounted_ = true;
    tchild mount(PCK_PATH, {"mount", "-f", scratch_ / "archive.pck", mountpoint()}, scratch_.path(),
                 scratch_ / "err");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ismounted(mountpoint()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ismounted(mountpoint()));
    {
      std::ifstream in(mountpoint() + "/file", std::ios::binary);
      EXPECT_EQ(readat(in, 0, 4096), data.substr(0, 4096));
    }
    mount.signal(number);
    EXPECT_EQ(mount.wait(std::chrono::seconds(30)), 0);
    EXPECT_FALSE(ismounted(mountpoint()));
    EXPECT_TRUE(fs::is_empty(mountpoint()));
    EXPECT_EQ(readfile(scratch_ / "err"), "");
    mounted_ = false;
  }
}

} // namespace
