#!/usr/bin/env python3
"""Checks the direction of every quoted #include of the C++ sources.

- lib/ (the library labelcore) includes only lib/ headers.
- A header under an internal/ folder is included only from inside the part
  that owns it: lib/internal/ from lib/, src/labelspread/P/internal/ from
  src/labelspread/P/.
- labelspread's engine (src/labelspread/run, solver, quality) includes lib/
  and its own folders, never the command line (cli/) or another program;
  the computation (solver/, quality/) never includes the run steps (run/),
  which call it.
- The other programs (src/NAME/) include lib/ and their own folder only;
  the Python module includes lib/ and labelspread's engine.

Usage: check_includes.py SOURCE_ROOT. Prints each broken rule and exits 1.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
LIB = os.path.join(ROOT, 'lib')
ENGINE = os.path.join(ROOT, 'src', 'labelspread')
ENGINE_PARTS = ('run', 'solver', 'quality')
COMPUTATION_PARTS = ('solver', 'quality')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def resolve(source, name, roots):
    """The file a quoted include names: the including file's folder first,
    then the include roots in order; None when none holds it."""
    for base in [os.path.dirname(source)] + roots:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def owner_of_internal(header):
    """The folder whose files may include header (None: not internal)."""
    parts = header.split(os.sep)
    if 'internal' not in parts:
        return None
    return os.sep.join(parts[:parts.index('internal')])


def allowed_roots(source):
    """Include roots of the target a source belongs to, and the folders its
    includes may land in."""
    if inside(source, LIB):
        return [LIB], [LIB]
    if any(inside(source, os.path.join(ENGINE, p)) for p in COMPUTATION_PARTS):
        return [LIB, ENGINE], [LIB] + [os.path.join(ENGINE, p) for p in COMPUTATION_PARTS]
    if any(inside(source, os.path.join(ENGINE, p)) for p in ENGINE_PARTS):
        return [LIB, ENGINE], [LIB] + [os.path.join(ENGINE, p) for p in ENGINE_PARTS]
    src = os.path.join(ROOT, 'src')
    if inside(source, ENGINE):
        return [LIB, ENGINE], [LIB, ENGINE]
    if inside(source, os.path.join(src, 'python')):
        return [LIB, ENGINE], [LIB, os.path.join(src, 'python')] + [os.path.join(ENGINE, p) for p in ENGINE_PARTS]
    if inside(source, src):
        program = os.path.join(src, os.path.relpath(source, src).split(os.sep)[0])
        return [LIB, program], [LIB, program]
    return [LIB, ENGINE], [ROOT]  # tests and the rest: any public header


def main():
    problems = []
    for top in ('lib', 'src', 'tests'):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for f in sorted(files):
                if not f.endswith(('.h', '.cpp')):
                    continue
                source = os.path.join(folder, f)
                roots, landing = allowed_roots(source)
                with open(source, encoding='utf-8') as stream:
                    text = stream.read()
                for name in INCLUDE.findall(text):
                    header = resolve(source, name, roots)
                    if header is None:
                        continue  # a generated or system header; the compiler judges it
                    where = os.path.relpath(source, ROOT)
                    if not any(inside(header, l) for l in landing):
                        problems.append(f'{where}: includes {os.path.relpath(header, ROOT)}, outside what it may use')
                    owner = owner_of_internal(header)
                    if owner is not None and not inside(source, owner):
                        problems.append(f'{where}: includes {os.path.relpath(header, ROOT)}, internal to {os.path.relpath(owner, ROOT)}')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
