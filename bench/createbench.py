"""The create mode: times `pck create` against zip, 7zz, bsdtar and tar making an archive of the
same tree.

The trees are the corpora's files on disk: each corpus's PCK archive (generated as in the extract
mode) is unpacked once with pckextract into work/trees/, and reused. Every tool archives the whole
tree (".") from inside it into work/made/, its earlier archive removed and `sync` run before
every run (the warm-up included).
"""

import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import zipfile

import corpora

PEERS = ("zip", "7zz", "bsdtar", "tar")
TOOLS = ("pck",) + PEERS
PROGRAMS = ("hyperfine", "zip", "7zz", "bsdtar", "tar", "/usr/bin/time", "diff")
CORPORA = ("small", "real", "large")
OUTPUTS = {"pck": "pck.pck", "zip": "zip.zip", "7zz": "7zz.zip", "bsdtar": "bsdtar.zip",
           "tar": "tar.tar.gz"}


def command(tool, output, pck):
    return {
        "pck": [pck, "create", "-q", output, "."],
        "zip": ["zip", "-r", "-q", "-6", output, "."],
        "7zz": ["7zz", "a", "-tzip", output, "."],
        "bsdtar": ["bsdtar", "-c", "--format", "zip", "-f", output, "."],
        "tar": ["tar", "-czf", output, "."],
    }[tool]


def tree(name, args, work):
    """The corpus as a tree on disk, unpacked from its PCK archive the first time."""
    archive = corpora.prepare(name, os.path.join(work, "archives"), args.scale, args.level)
    directory = os.path.join(work, "trees", f"{name}-x{args.scale:g}")
    done = directory + ".done"
    if not os.path.exists(done):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        subprocess.run([args.pckextract, "-quiet", archive["pck"]], cwd=directory, check=True)
        open(done, "w").close()
    return directory, archive


def peakrss(job, directory, output):
    """One run of job under /usr/bin/time -v; peak RSS in MiB and exit code."""
    if os.path.exists(output):
        os.remove(output)
    report = output + ".time-v"
    done = subprocess.run(["/usr/bin/time", "-v", "-o", report] + job, cwd=directory,
                          stdout=subprocess.DEVNULL)
    with open(report) as file:
        kib = re.search(r"Maximum resident set size \(kbytes\): (\d+)", file.read())
    os.remove(report)
    return {"peakrss_mib": round(int(kib.group(1)) / 1024, 1) if kib else None,
            "exit_code": done.returncode}


def pckdata(path):
    """Bytes of entry data in a PCK archive: the stored sizes of its table (20-byte layout)."""
    with open(path, "rb") as file:
        head = file.read(136)
        count = struct.unpack("<i", head[132:136])[0]
        total = 0
        for _ in range(count):
            stored, _size, _offset, namelength, _method = struct.unpack("<5i", file.read(20))
            file.seek(namelength, os.SEEK_CUR)
            total += stored
    return total


def zipdata(path):
    with zipfile.ZipFile(path) as archive:
        return sum(info.compress_size for info in archive.infolist())


def sizes(made):
    """Archive sizes, and the entry data of pck's and zip's archives."""
    result = {tool: os.path.getsize(path) if os.path.exists(path) else None
              for tool, path in made.items()}
    result["pck data"] = pckdata(made["pck"])
    result["zip data"] = zipdata(made["zip"])
    return result


def roundtrip(args, work, tree_, archive):
    """Unpacks pck's archive with pckextract and compares it with the tree (diff -rq lines)."""
    out = os.path.join(work, "made", "check")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run([args.pckextract, "-quiet", archive], cwd=out, check=True)
    done = subprocess.run(["diff", "-rq", "--no-dereference", tree_, out],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shutil.rmtree(out, ignore_errors=True)
    return len(done.stdout.splitlines())


def runcorpus(name, args, work, hyperfine, ratios):
    directory, archive = tree(name, args, work)
    madedir = os.path.join(work, "made")
    os.makedirs(madedir, exist_ok=True)
    made = {tool: os.path.join(madedir, OUTPUTS[tool]) for tool in TOOLS}
    jobs = {tool: (directory, command(tool, made[tool], args.pck)) for tool in TOOLS}
    print(f"\n== create {name}: {archive['files']} files, {archive['bytes']} bytes", flush=True)
    prepares = [f"rm -f {shlex.quote(made[tool])} && sync" for tool in TOOLS]
    timings = hyperfine(jobs, args.runs, os.path.join(work, f"hyperfine-create-{name}.json"),
                        "true", prepares)
    ratios(timings, PEERS)
    archivesizes = sizes(made)
    for tool in TOOLS:
        timings[tool]["bytes"] = archivesizes[tool]
        timings[tool]["vs_zip6"] = (archivesizes[tool] / archivesizes["zip"]
                                    if archivesizes[tool] and archivesizes["zip"] else None)
    timings["pck"] |= peakrss(jobs["pck"][1], directory, made["pck"] + ".rss")
    timings["pck"]["differences"] = roundtrip(args, work, directory, made["pck"])
    return {"archive": {key: archive[key] for key in archive if key not in ("pck", "zip")},
            "tools": timings,
            "data": {"pck": archivesizes["pck data"], "zip": archivesizes["zip data"],
                     "ratio": archivesizes["pck data"] / archivesizes["zip data"]}}


HEADINGS = ["corpus", "tool", "median s", "vs fastest peer", "peak RSS MiB", "archive bytes",
            "vs zip -6", "check"]


def cells(name, tool, timing):
    ratio, rss, vs = timing.get("ratio"), timing.get("peakrss_mib"), timing.get("vs_zip6")
    codes = sorted(set(timing.get("exit_codes") or []) | {timing.get("exit_code") or 0})
    check = "" if codes == [0] else "exit codes " + ",".join(map(str, codes))
    if tool == "pck":
        count = timing["differences"]
        same = "pckextract gives the tree" if count == 0 else f"tree differs ({count} lines)"
        check = "; ".join(part for part in (check, same) if part)
    return [name, tool, f"{timing['median']:.3f}", f"{ratio:.2f}" if ratio else "-",
            f"{rss:.1f}" if rss is not None else "", str(timing.get("bytes")),
            f"{vs:.3f}" if vs else "-", check]


def rows(results):
    for name, result in results.items():
        for tool, timing in result["tools"].items():
            yield cells(name, tool, timing)


def table(results):
    lines = [HEADINGS] + list(rows(results))
    widths = [max(len(line[column]) for line in lines) for column in range(len(HEADINGS))]
    text = "\n".join("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip()
                     for line in lines)
    data = "\n".join(f"{name}: pck data {result['data']['pck']} bytes, zip -6 deflated data "
                     f"{result['data']['zip']} bytes, ratio {result['data']['ratio']:.4f}"
                     for name, result in results.items())
    return text + "\n\n" + data


def markdown(results, settings):
    out = ["# pck create benchmark", "",
           f"{settings['date']}, commit {settings['commit']}, {settings['cpus']} CPUs, "
           f"scale {settings['scale']:g}, {settings['runs']} runs after one warm-up.", "",
           "| " + " | ".join(HEADINGS) + " |", "|" + "---|" * len(HEADINGS)]
    out += ["| " + " | ".join(row) + " |" for row in rows(results)]
    out += ["", "| corpus | files | bytes | pck data bytes | zip -6 deflated data bytes | ratio |",
            "|---|---|---|---|---|---|"]
    for name, result in results.items():
        archive, data = result["archive"], result["data"]
        out.append(f"| {name} | {archive['files']} | {archive['bytes']} | {data['pck']} | "
                   f"{data['zip']} | {data['ratio']:.4f} |")
    out += ["", "Tools:", ""]
    out += [f"- {tool}: {version}" for tool, version in settings["versions"].items()]
    return "\n".join(out) + "\n"


def main(args, work, hyperfine, ratios, settings, firstline):
    missing = [program for program in PROGRAMS + (args.pck, args.pckextract)
               if not shutil.which(program)]
    if missing:
        raise SystemExit(f"missing: {', '.join(missing)} (bash bench/run.sh installs them)")
    results = {name: runcorpus(name, args, work, hyperfine, ratios) for name in args.corpus}
    info = settings(args)
    info["versions"] |= {
        "zip": firstline(["zip", "-v"], "This is Zip"),
        "tar": firstline(["tar", "--version"]),
    }
    with open(os.path.join(work, "results-create.json"), "w") as file:
        json.dump({"settings": info, "corpora": results}, file, indent=2)
    with open(os.path.join(work, "results-create.md"), "w") as file:
        file.write(markdown(results, info))
    print("\n" + table(results))
    print(f"\nwritten: {os.path.join(work, 'results-create.json')} and results-create.md")

