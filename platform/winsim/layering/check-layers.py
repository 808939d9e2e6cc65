#!/usr/bin/env python3
"""The rule of the stand-in's layers: code includes and links only its own layer and the layers below it.

    usage: check-layers.py REPOSITORY

Inside platform/winsim, every quoted include is resolved (beside the including file, then from platform/winsim) and
the folder it lands in must belong to the includer's layer or a lower one (layers.txt); every target_link_libraries
of a layer's library may name only libraries of lower layers. Outside platform/winsim, the programs include none of
the stand-in's internals (only its public headers, from the include path the platform gives them), tests, benches
and test peers (tools/) reach the internals only through winsim::testing's include path, never by a relative
path into the stand-in, and build files name no path inside the stand-in (they link its targets). Each violation is one line; the exit code is 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
LINK = re.compile(r'target_link_libraries\(\s*(\S+)([^)]*)\)', re.S)


def read_layers(path):
    layers = []  # (name, library, folders)
    with open(path, encoding='utf-8') as stream:
        for line in stream:
            words = line.split('#', 1)[0].split()
            if words:
                layers.append((words[0], words[1], words[2:]))
    return layers


def sources(top, skip=()):
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(name for name in subfolders
                               if not name.startswith('.') and os.path.join(folder, name) not in skip)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def includes(path, internal_names=()):
    """Quoted includes, and angle includes that name one of the stand-in's internal headers."""
    with open(path, encoding='utf-8', errors='replace') as stream:
        text = stream.read()
    for match in INCLUDE.finditer(text):
        yield text.count('\n', 0, match.start()) + 1, match.group(1)
    for match in ANGLE_INCLUDE.finditer(text):
        if match.group(1) in internal_names:
            yield text.count('\n', 0, match.start()) + 1, internal_names[match.group(1)]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    repository = os.path.abspath(argv[1])
    winsim = os.path.join(repository, 'platform', 'winsim')
    layers = read_layers(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layers.txt'))
    rank_of_folder = {}
    rank_of_library = {}
    for rank, (name, library, folders) in enumerate(layers):
        rank_of_library[library] = rank
        for folder in folders:
            rank_of_folder[folder] = rank
    layer_name = [name for name, _, _ in layers]
    public_headers = os.path.join(winsim, 'include')
    violations = []
    # An internal header named in angle brackets, by its name or its path from platform/winsim: its path from there.
    internal_names = {}
    for path in sources(winsim, {public_headers}):
        if path.endswith(('.h', '.hpp')) and os.sep + 'include' + os.sep not in path:
            relative = os.path.relpath(path, winsim)
            internal_names[relative] = relative
            internal_names.setdefault(os.path.basename(path), relative)

    def folder_of(path):
        relative = os.path.relpath(path, winsim)
        return None if relative.startswith('..') else relative.split(os.sep, 1)[0]

    def resolve(includer, target):
        for base in (os.path.dirname(includer), winsim):
            candidate = os.path.normpath(os.path.join(base, target))
            if os.path.isfile(candidate):
                return candidate
        return None

    # Inside the stand-in: includes go to the same layer or down.
    for path in sources(winsim):
        folder = folder_of(path)
        if folder not in rank_of_folder and folder != 'include':
            violations.append(f'{os.path.relpath(path, repository)}: folder "{folder}" is in no layer of layers.txt')
            continue
        rank = rank_of_folder.get(folder, -1)
        for line, target in includes(path, internal_names):
            resolved = resolve(path, target)
            if resolved is None:
                continue
            target_folder = folder_of(resolved)
            if target_folder is None:
                violations.append(f'{os.path.relpath(path, repository)}:{line}: includes "{target}" outside the stand-in')
            elif target_folder == 'include':
                continue
            elif rank_of_folder.get(target_folder, len(layers)) > rank:
                violations.append(f'{os.path.relpath(path, repository)}:{line}: upward include "{target}": layer '
                                  f'{layer_name[rank] if rank >= 0 else "include"} includes layer '
                                  f'{layer_name[rank_of_folder.get(target_folder, len(layers) - 1)]}')

    # Links: a layer's library names only lower layers' libraries.
    for folder, _, files in os.walk(winsim):
        if 'CMakeLists.txt' not in files:
            continue
        cmake = os.path.join(folder, 'CMakeLists.txt')
        with open(cmake, encoding='utf-8') as stream:
            text = stream.read()
        for match in LINK.finditer(text):
            target = match.group(1)
            if target not in rank_of_library:
                continue
            for word in match.group(2).split():
                if word in rank_of_library and rank_of_library[word] >= rank_of_library[target] and word != target:
                    line = text.count('\n', 0, match.start()) + 1
                    violations.append(f'{os.path.relpath(cmake, repository)}:{line}: {target} links {word}, '
                                      f'which is not below it')

    # Outside the stand-in: programs see only the public headers; tests and benches reach internals through the
    # testing library's include path.
    skip = {winsim, os.path.join(repository, 'out')}
    for path in sources(repository, skip):
        relative = os.path.relpath(path, repository)
        test_code = any(part in ('tests', 'bench', 'tools') for part in relative.split(os.sep))
        for line, target in includes(path, internal_names):
            resolved = resolve(path, target)
            if resolved is None or folder_of(resolved) is None or resolved.startswith(public_headers + os.sep):
                continue
            if os.path.isfile(os.path.normpath(os.path.join(os.path.dirname(path), target))):
                violations.append(f'{relative}:{line}: includes the stand-in\'s "{target}" by a relative path')
            elif not test_code:
                violations.append(f'{relative}:{line}: a program includes the stand-in\'s internal "{target}"')

    # Outside the stand-in, build files reach it only through its targets, never by a path into its folders.
    for folder, subfolders, files in os.walk(repository):
        subfolders[:] = [name for name in subfolders if not name.startswith('.')
                         and os.path.join(folder, name) not in skip]
        if 'CMakeLists.txt' in files:
            cmake = os.path.join(folder, 'CMakeLists.txt')
            with open(cmake, encoding='utf-8') as stream:
                for number, line in enumerate(stream, 1):
                    if re.search(r'\$\{CMAKE_SOURCE_DIR\}/platform/winsim/', line.split('#', 1)[0]):
                        violations.append(f'{os.path.relpath(cmake, repository)}:{number}: names a path inside the '
                                          f'stand-in; link its targets instead')

    for violation in violations:
        print(violation)
    if violations:
        print(f'{len(violations)} violation(s) of the rule: a layer includes and links only itself and the layers '
              f'below it (platform/winsim/layering/layers.txt)')
        return 1
    print('layers: every include and link runs to the same layer or down')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
