"""python3 -m pckx: list, test and extract PCK archives, for quick use from a shell."""

import argparse
import sys

import pckx


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m pckx",
                                     description="List, test and extract PCK archives.")
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("list", help="list the entry table")
    listing.add_argument("archive")
    listing.add_argument("-l", "--long", action="store_true",
                         help="sizes, stored sizes and methods too")
    testing = commands.add_parser("test", help="read every entry and report failures")
    testing.add_argument("archive")
    extracting = commands.add_parser("extract", help="unpack below a directory")
    extracting.add_argument("archive")
    extracting.add_argument("-C", "--directory", default=".", help="where to unpack")
    extracting.add_argument("names", nargs="*", help="entries to unpack (default: all)")
    args = parser.parse_args(argv)
    try:
        with pckx.open(args.archive) as archive:
            if args.command == "list":
                for info in archive:
                    if args.long:
                        print(f"{info.size:>12} {info.stored_size:>12} {info.method:<8} "
                              f"{info.name}")
                    else:
                        print(info.name)
            elif args.command == "test":
                failures = archive.test()
                for info, reason in failures:
                    print(f"{info.name}: {reason}", file=sys.stderr)
                if failures:
                    return 1
            else:
                archive.extractall(args.directory, args.names or None)
    except pckx.ExtractError as error:
        for path, reason in error.failures:
            print(f"{path}: {reason}", file=sys.stderr)
        return 1
    except (pckx.Error, OSError, KeyError) as error:
        print(f"{args.archive}: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
