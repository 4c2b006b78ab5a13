"""Times pckextract against unzip, bsdtar, 7zz and tar on generated corpora; with --mode create, pck
create against zip, 7zz, bsdtar and tar (see createbench.py).

Started by bench/run.sh, which installs the tools and builds pckextract first. For every corpus
pckextract and its peers (and a baseline build, when given) are timed in one hyperfine run (one
warm-up, then --runs timed runs, each tool in its own output directory, removed and followed by
sync before every run). pckextract's peak RSS comes from one more run under /usr/bin/time -v, and
its output is compared with unzip's (or the first peer's, when unzip is not timed).
"""

import argparse
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import warnings

import corpora
import createbench

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
PEERS = ("unzip", "bsdtar", "7zz", "tar")
TOOLS = ("pckextract",) + PEERS
PROGRAMS = ("hyperfine", "unzip", "bsdtar", "7zz", "tar", "gzip", "/usr/bin/time", "diff")


def parse():
    parser = argparse.ArgumentParser(
        prog="bash bench/run.sh",
        description="Times pckextract against unzip, bsdtar, 7zz and tar. "
        f"Corpora: {', '.join(corpora.CORPORA)} (default: all but {', '.join(corpora.OPTIN)}).",
    )
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies file counts and sizes (default 1)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs per tool after one warm-up (default 5)")
    parser.add_argument("--level", type=int, default=6, help="deflate level (default 6)")
    parser.add_argument("--mode", choices=("extract", "create"), default="extract",
                        help="extract: time unpacking (default); create: time making archives "
                        f"(corpora {', '.join(createbench.CORPORA)})")
    parser.add_argument("--peers", default=",".join(PEERS),
                        help=f"peers to time, comma-separated (default {','.join(PEERS)})")
    parser.add_argument("--baseline", metavar="PCKEXTRACT",
                        help="another pckextract build, timed alongside as 'baseline'")
    parser.add_argument("--pckextract",
                        default=os.path.join(ROOT, "build-bench", "extractor", "pckextract"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--pck", default=os.path.join(ROOT, "build-bench", "pck", "pck"),
                        help=argparse.SUPPRESS)
    parser.add_argument("corpus", nargs="*", help="corpora to run")
    args = parser.parse_args()
    unknown = [name for name in args.corpus if name not in corpora.CORPORA]
    if unknown:
        known = ", ".join(corpora.CORPORA)
        parser.error(f"unknown corpus {', '.join(unknown)}; choose from {known}")
    args.peers = tuple(peer for peer in args.peers.split(",") if peer)
    if not args.peers or any(peer not in PEERS for peer in args.peers):
        parser.error(f"--peers: choose from {', '.join(PEERS)}")
    if args.scale <= 0 or args.runs < 1 or not 0 <= args.level <= 9:
        parser.error("--scale must be positive, --runs at least 1, --level 0 to 9")
    args.corpus = args.corpus or list(createbench.CORPORA if args.mode == "create"
                                      else corpora.DEFAULT)
    args.pckextract = os.path.abspath(args.pckextract)
    args.baseline = args.baseline and os.path.abspath(args.baseline)
    args.pck = os.path.abspath(args.pck)
    return args


def command(tool, archive, args):
    if tool in ("pckextract", "baseline"):
        return [args.pckextract if tool == "pckextract" else args.baseline, "-quiet", archive["pck"]]
    return {
        "unzip": ["unzip", "-q", "-o", archive["zip"]],
        "bsdtar": ["bsdtar", "-xf", archive["zip"]],
        "7zz": ["7zz", "x", "-y", archive["zip"]],
        "tar": ["tar", "-xzf", archive["tar"]],
    }[tool]


def fresh(directory):
    return f"rm -rf {shlex.quote(directory)} && mkdir -p {shlex.quote(directory)} && sync"


def hyperfine(jobs, runs, jsonpath, cleanup, prepares=None):
    """Times the jobs (name -> (directory, argv)) in one hyperfine run; name -> statistics. Each
    job's directory is made afresh before each run, unless prepares gives the commands."""
    argv = ["hyperfine", "--warmup", "1", "--runs", str(runs), "--ignore-failure",
            "--export-json", jsonpath, "--cleanup", cleanup]
    for prepare in prepares or [fresh(directory) for directory, _ in jobs.values()]:
        argv += ["--prepare", prepare]
    for name, (directory, job) in jobs.items():
        argv += ["--command-name", name, f"cd {shlex.quote(directory)} && {shlex.join(job)}"]
    subprocess.run(argv, check=True)
    with open(jsonpath) as file:
        results = json.load(file)["results"]
    keys = ("median", "mean", "stddev", "min", "max", "times", "exit_codes")
    return {name: {key: result.get(key) for key in keys} for name, result in zip(jobs, results)}


def peakrss(directory, job):
    """One run of job in a fresh directory under /usr/bin/time -v."""
    subprocess.run(fresh(directory), shell=True, check=True)
    report = os.path.join(WORK, "time-v.txt")
    done = subprocess.run(["/usr/bin/time", "-v", "-o", report] + job, cwd=directory,
                          stdout=subprocess.DEVNULL)
    with open(report) as file:
        text = file.read()
    kib = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    return {"peakrss_mib": round(int(kib.group(1)) / 1024, 1) if kib else None,
            "exit_code": done.returncode}


def differences(left, right):
    """Number of lines diff -rq reports between two trees (0: same files, same content)."""
    done = subprocess.run(["diff", "-rq", "--no-dereference", left, right],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return len(done.stdout.splitlines())


def ratios(timings, peers=PEERS):
    """Each tool's median over the fastest peer's; peers whose runs failed do not count."""
    sound = [timings[peer]["median"] for peer in peers
             if peer in timings and not any(timings[peer]["exit_codes"] or [])]
    fastest = min(sound, default=None)
    for result in timings.values():
        result["ratio"] = result["median"] / fastest if fastest else None


def runhostile(args):
    """hostile: pckextract -simulate on the adversarial order and on the same names sorted, in
    one hyperfine run; the hostile table's median over the sorted one's is the figure to watch."""
    directory = os.path.join(WORK, "archives")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the ZIP twin holds the one pair of equal names twice
        archives = {"adversarial": corpora.prepare("hostile", directory, args.scale, args.level),
                    "sorted": corpora.prepare("hostile-sorted", directory, args.scale, args.level,
                                              corpora.hostilesorted)}
    outroot = os.path.join(WORK, "out", "hostile")
    jobs = {f"pckextract -simulate, {order} order":
            (os.path.join(outroot, order), [args.pckextract, "-quiet", "-simulate", archive["pck"]])
            for order, archive in archives.items()}
    print(f"\n== hostile: {archives['sorted']['files']} files, adversarial and sorted", flush=True)
    timings = hyperfine(jobs, args.runs, os.path.join(WORK, "hyperfine-hostile.json"), "true")
    for name, (folder, job) in jobs.items():
        timings[name] |= peakrss(folder, job)
    adversarial, ordered = (timing["median"] for timing in timings.values())
    print(f"hostile over sorted: {adversarial / ordered:.2f} (target: at most 2)", flush=True)
    shutil.rmtree(outroot, ignore_errors=True)
    archive = archives["adversarial"]
    return {"archive": {key: archive[key] for key in archive if key not in ("pck", "zip")},
            "tools": timings, "hostile over sorted": adversarial / ordered}


def runcorpus(name, args):
    if name == "hostile":
        return runhostile(args)
    archive = corpora.prepare(name, os.path.join(WORK, "archives"), args.scale, args.level)
    archive["tar"] = corpora.tarball(archive, args.level)
    archive["tarbytes"] = os.path.getsize(archive["tar"])
    outroot = os.path.join(WORK, "out", name)
    shutil.rmtree(outroot, ignore_errors=True)
    tools = ("pckextract",) + (("baseline",) if args.baseline else ()) + args.peers
    jobs = {tool: (os.path.join(outroot, tool), command(tool, archive, args)) for tool in tools}
    # Only pckextract's and one peer's trees are kept for the comparison, so a huge corpus never
    # sits on disk five times.
    reference = "unzip" if "unzip" in args.peers else args.peers[0]
    cleanup = "rm -rf " + shlex.join(jobs[tool][0] for tool in tools[1:] if tool != reference)
    print(f"\n== {name}: {archive['files']} files, {archive['bytes']} bytes", flush=True)
    timings = hyperfine(jobs, args.runs, os.path.join(WORK, f"hyperfine-{name}.json"), cleanup)
    ratios(timings, args.peers)
    timings["pckextract"] |= peakrss(*jobs["pckextract"])
    timings["pckextract"]["differences"] = differences(jobs["pckextract"][0], jobs[reference][0])
    timings["pckextract"]["reference"] = reference
    result = {"archive": {key: archive[key] for key in archive if key not in ("pck", "zip", "tar")},
              "tools": timings}
    if name == "huge":
        result["simulate"] = simulate(archive, outroot, args)
    shutil.rmtree(outroot, ignore_errors=True)
    return result


def simulate(archive, outroot, args):
    """pckextract -simulate: time, peak RSS, and a check that nothing was written."""
    directory = os.path.join(outroot, "simulate")
    job = [args.pckextract, "-quiet", "-simulate", archive["pck"]]
    jobs = {"pckextract -simulate": (directory, job)}
    timing = hyperfine(jobs, args.runs, os.path.join(WORK, "hyperfine-simulate.json"), "true")
    result = timing["pckextract -simulate"] | peakrss(directory, job)
    result["wrote"] = len(os.listdir(directory))
    return result


def rows(results):
    for name, result in results.items():
        for tool, timing in result["tools"].items():
            yield name, tool, timing, note(tool, timing)
        if "simulate" in result:
            timing = result["simulate"]
            wrote = "wrote nothing" if timing["wrote"] == 0 else f"wrote {timing['wrote']} entries"
            yield name, "pckextract -simulate", timing, failures(timing) or wrote


def failures(timing):
    codes = sorted(set(timing.get("exit_codes") or []) | {timing.get("exit_code") or 0})
    return "" if codes == [0] else "exit codes " + ",".join(map(str, codes))


def note(tool, timing):
    parts = [failures(timing)]
    if tool == "pckextract":
        count = timing["differences"]
        reference = timing.get("reference", "unzip")
        parts.append(f"output same as {reference}'s" if count == 0
                     else f"output differs from {reference}'s (diff -rq: {count} lines)")
    return "; ".join(part for part in parts if part)


def cells(name, tool, timing, remark):
    ratio = timing.get("ratio")
    rss = timing.get("peakrss_mib")
    return [name, tool, f"{timing['median']:.3f}", f"{ratio:.2f}" if ratio else "-",
            f"{rss:.1f}" if rss is not None else "", remark]


HEADINGS = ["corpus", "tool", "median s", "vs fastest peer", "peak RSS MiB", "check"]


def table(results):
    lines = [HEADINGS] + [cells(*row) for row in rows(results)]
    widths = [max(len(line[column]) for line in lines) for column in range(len(HEADINGS))]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip()
                     for line in lines)


def markdown(results, settings):
    out = ["# pckextract benchmark", "",
           f"{settings['date']}, commit {settings['commit']}, {settings['cpus']} CPUs, "
           f"scale {settings['scale']:g}, {settings['runs']} runs after one warm-up, "
           f"deflate level {settings['level']}.", "",
           "| " + " | ".join(HEADINGS) + " |", "|" + "---|" * len(HEADINGS)]
    out += ["| " + " | ".join(cells(*row)) + " |" for row in rows(results)]
    out += ["", "| corpus | files | bytes | method | PCK bytes | ZIP bytes | tar.gz bytes |",
            "|---|---|---|---|---|---|---|"]
    for name, result in results.items():
        archive = result["archive"]
        out.append(f"| {name} | {archive['files']} | {archive['bytes']} | {archive['method']} | "
                   f"{archive['pckbytes']} | {archive['zipbytes']} | "
                   f"{archive.get('tarbytes', '-')} |")
    out += ["", "Tools:", ""]
    out += [f"- {tool}: {version}" for tool, version in settings["versions"].items()]
    return "\n".join(out) + "\n"


def firstline(argv, pattern=""):
    try:
        text = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True).stdout
    except OSError:
        return "missing"
    lines = [line.strip() for line in text.splitlines() if pattern in line and line.strip()]
    # Only the name and version: banners go on with dates and credits.
    return re.split(r" : |, by ", lines[0])[0] if lines else "unknown"


def settings(args):
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    return {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "commit": commit or "unknown",
        "scale": args.scale, "runs": args.runs, "level": args.level,
        "peers": list(args.peers), "baseline": args.baseline,
        "cpus": os.cpu_count(), "kernel": platform.release(),
        "versions": {
            "hyperfine": firstline(["hyperfine", "--version"]),
            "unzip": firstline(["unzip", "-v"]),
            "bsdtar": firstline(["bsdtar", "--version"]),
            "7zz": firstline(["7zz"], "7-Zip"),
            "tar": firstline(["tar", "--version"]),
            "gzip": firstline(["gzip", "--version"]),
            "python zlib": f"{__import__('zlib').ZLIB_RUNTIME_VERSION}",
        },
    }


def main():
    args = parse()
    if args.runs < 5:
        print("note: fewer than 5 timed runs; use the figures only to try the kit", flush=True)
    os.makedirs(WORK, exist_ok=True)
    if args.mode == "create":
        createbench.main(args, WORK, hyperfine, ratios, settings, firstline)
        return
    missing = [program for program in PROGRAMS + (args.pckextract,) if not shutil.which(program)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)} (bash bench/run.sh installs and builds them)")
    results = {name: runcorpus(name, args) for name in args.corpus}
    info = settings(args)
    with open(os.path.join(WORK, "results.json"), "w") as file:
        json.dump({"settings": info, "corpora": results}, file, indent=2)
    with open(os.path.join(WORK, "results.md"), "w") as file:
        file.write(markdown(results, info))
    print("\n" + table(results))
    print(f"\nwritten: {os.path.join(WORK, 'results.json')} and results.md")


if __name__ == "__main__":
    main()
