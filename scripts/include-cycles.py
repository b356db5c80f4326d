#!/usr/bin/env python3
"""The folders of src/ as a graph, an edge where a file of one includes a file of another
("folder/File.h", from src/); prints every circle of folders and exits 1 when there is one.

    scripts/include-cycles.py [--skip FOLDER]...

--skip leaves a folder and those below it out of the graph (a part whose turn has not come).
"""
import argparse
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_graph(skip):
    def skipped(folder):
        return any(folder == s or folder.startswith(s + "/") for s in skip)

    edges = {}
    for path in SRC.rglob("*"):
        if path.suffix not in {".h", ".cpp", ".in"} or not path.is_file():
            continue
        here = path.parent.relative_to(SRC).as_posix()
        if skipped(here):
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = SRC / included
            if not target.is_file():
                continue  # a generated header, or one beside the file
            there = target.parent.relative_to(SRC).as_posix()
            if there != here and not skipped(there):
                edges.setdefault(here, set()).add(there)
    return edges


def circles(edges):
    """Strongly connected components of more than one folder (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index:
            visit(v)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip", action="append", default=[])
    args = parser.parse_args()
    edges = folder_graph(args.skip)
    found = circles(edges)
    for component in found:
        print("folders that include each other: " + ", ".join(component))
        for v in component:
            inside = sorted(w for w in edges.get(v, ()) if w in component)
            print(f"  {v} -> {', '.join(inside)}")
    if not found:
        print(f"no circle among the {len(set(edges) | {w for ws in edges.values() for w in ws})} folders of src/")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
