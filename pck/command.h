// How a subcommand of pck joins the program: each command lives in its own files and has one
// function that adds it to the command line; main lists those functions (see main.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

// Exit codes of pck, the same for every command.
enum texitcode : int {
  exitdone = 0,    // everything done
  exitfailed = 1,  // some entries failed
  exittrouble = 2, // usage error, an archive that cannot be opened or read, standard output gone
};

// The commands added to the command line, each with what runs when it is the one given.
class tcommands {
public:
  // Runs after a successful parse when sub was given; its result is the exit code.
  void add(CLI::App* sub, std::function<int()> run) { commands_.emplace_back(sub, std::move(run)); }
  // The run of the command given on the command line, or nullptr.
  const std::function<int()>* chosen() const {
    for (const auto& [sub, run] : commands_) {
      if (sub->parsed()) {
        return &run;
      }
    }
    return nullptr;
  }

private:
  std::vector<std::pair<CLI::App*, std::function<int()>>> commands_;
};

// The ARCHIVE and PATTERN... arguments of a command that selects entries (list, extract).
inline void addarchiveandpatterns(CLI::App* sub, std::string& archive,
                                  std::vector<std::string>& patterns) {
  sub->add_option("ARCHIVE", archive, "The PCK archive (after -- when its name begins with -)")
      ->required()
      ->option_text(" ");
  sub->add_option("PATTERN", patterns,
                  "Only entries matching one of these (*, ?, [...]; a directory selects all "
                  "below it)")
      ->option_text(" ");
}

// Adds one subcommand, with its options and help, to app.
using taddcommand = void (*)(CLI::App& app, tcommands& commands);

void addlistcommand(CLI::App& app, tcommands& commands);
void addtestcommand(CLI::App& app, tcommands& commands);
void addextractcommand(CLI::App& app, tcommands& commands);
void addcreatecommand(CLI::App& app, tcommands& commands);
void addcatcommand(CLI::App& app, tcommands& commands);
void addupdatecommand(CLI::App& app, tcommands& commands);
void adddeletecommand(CLI::App& app, tcommands& commands);
void addconvertcommand(CLI::App& app, tcommands& commands);
void adddiffcommand(CLI::App& app, tcommands& commands);
void addhashcommand(CLI::App& app, tcommands& commands);
void addservecommand(CLI::App& app, tcommands& commands);

// The options that every command reading an archive shares: entries left out, and the encoding
// of names that are not UTF-8.
struct treadoptions {
  std::vector<std::string> excludes;
  std::string nameencoding;
};
inline void addreadoptions(CLI::App* sub, treadoptions& options) {
  sub->add_option("--exclude", options.excludes,
                  "Leave out the entries matching PATTERN, and everything below a directory "
                  "that matches (repeatable)")
      ->option_text("PATTERN")
      ->allow_extra_args(false);
  sub->add_option("--name-encoding", options.nameencoding,
                  "Decode names that are not UTF-8 from ENC (CP932, GBK, CP949, CP1251, ...) "
                  "instead of Windows-1252")
      ->option_text("ENC");
}
// mount and unmount
void addmountcommand(CLI::App& app, tcommands& commands);
