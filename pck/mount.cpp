/*
 * Adds the mount and unmount commands and runs them. Mounting checks the directory, opens the
 * archive, builds a tree over it and hands that to servefuse; unmounting passes the directory to
 * unmountfuse. Both turn the result into pck's own exit codes.
 */
#include "pck/mount.h"

#include <algorithm>

#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/mounttree.h"
#include "platform/fusemount.h"
#include "platform/pathinfo.h"

using namespace pckx;

namespace {

// The archive's file name as the mount table's source: commas would split the mount options.
std::string fsnameof(const std::string& archive) {
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  // "/data/a,b.pck" becomes "pck:a_b.pck".
  std::string name = "pck:" + archive.substr(archive.find_last_of('/') + 1);
  std::replace(name.begin(), name.end(), ',', '_');
  return name;
}

} // namespace

void addmountcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<tmountoptions>();
  CLI::App* sub = app.add_subcommand(
      "mount", "Mount an archive read-only at a directory: the tree extraction would write");
  sub->add_flag("-f,--foreground", options->foreground,
                "Stay in the foreground until unmounted; log to standard error");
  // The delimiter splits one argument into several options: "allow_other,ro" arrives as two
  // strings.
  sub->add_option("-o", options->options, "Further mount options (e.g. allow_other)")
      ->delimiter(',')
      ->option_text("OPTIONS");
  sub->add_option("ARCHIVE", options->archive, "The PCK archive")->required()->option_text(" ");
  sub->add_option("DIR", options->dir, "The directory to mount it at")
      ->required()
      ->option_text(" ");
  sub->footer("Examples:\n"
              "  pck mount game.pck /mnt/game && grep -r needle /mnt/game\n"
              "  pck unmount /mnt/game");
  commands.add(sub, [options] { return runmount(*options); });

  // unmount needs only a directory, held in a shared string because its callback runs after this
  // function has returned.
  auto dir = std::make_shared<std::string>();
  CLI::App* unmount = app.add_subcommand("unmount", "Unmount an archive mounted by pck mount");
  unmount->add_option("DIR", *dir, "The directory it is mounted at")->required()->option_text(" ");
  commands.add(unmount, [dir] { return rununmount(*dir); });
}

int runmount(const tmountoptions& options) {
  if (!isdirectorypath(options.dir)) {
    diagnose(options.dir, "no directory to mount at");
    return exittrouble;
  }
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive);
  if (!archive) {
    return exittrouble;
  }
  // The tree is built over the open archive, so archive is declared first and outlives it, staying
  // open until servefuse returns.
  tmounttree tree(archive->pck());
  tfuseoptions fuse{options.foreground, options.options, fsnameof(options.archive)};
  return servefuse(tree, options.dir, fuse) == 0 ? exitdone : exittrouble;
}

int rununmount(const std::string& dir) {
  int code = unmountfuse(dir);
  // Only a negative code is reported here; any other nonzero code just becomes exittrouble.
  if (code < 0) {
    diagnose("fusermount3", "cannot be run");
  }
  return code == 0 ? exitdone : exittrouble;
}
