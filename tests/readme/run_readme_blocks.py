#!/usr/bin/env python3
"""Runs the shell blocks of a Markdown file that are marked runnable (a
"<!-- runnable -->" line just before a ```sh fence), in their order, as one
bash script with -euo pipefail, in a copy of the source tree's files: what
the README tells a user to type on a fresh clone must work as written."""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MARKED_BLOCK = re.compile(r"^<!-- runnable -->\n```(?:sh|bash|console)\n(.*?)^```$", re.M | re.S)


def runnable_blocks(markdown):
    return [m.group(1) for m in MARKED_BLOCK.finditer(markdown)]


def copy_tree(source, target):
    """The files git knows, or would add, with their current contents: a
    fresh clone of the work as it stands."""
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True)
    for name in filter(None, listed.stdout.decode().split("\0")):
        origin = source / name
        if origin.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(origin, target / name)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--markdown", default="README.md")
    parser.add_argument("--work-dir", type=pathlib.Path,
                        help="where the copy goes (a temporary folder by default)")
    args = parser.parse_args()

    blocks = runnable_blocks((args.source_dir / args.markdown).read_text())
    if not blocks:
        sys.exit(f"{args.markdown} has no block marked runnable")
    work = args.work_dir or pathlib.Path(tempfile.mkdtemp(prefix="readme-"))
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    copy_tree(args.source_dir, work)

    for number, block in enumerate(blocks, 1):
        print(f"--- block {number} of {len(blocks)}:\n{block}", flush=True)
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=work)
        if done.returncode != 0:
            sys.exit(f"block {number} of {args.markdown} failed with status {done.returncode}")
    print(f"{len(blocks)} runnable blocks of {args.markdown} ran as written")


if __name__ == "__main__":
    main()
