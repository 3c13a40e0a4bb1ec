#!/usr/bin/env python3
"""Keeps scripts/programs.tsv true.

1. Every row that holds on this Debian release: its program (looked up on
   Debian's own PATH, not this machine's extras) or file (one match of a
   pattern) exists, dpkg -S names its package as the row's package or
   a package that one depends on, and `scripts/setup.sh --list` names the
   row's package: the set-up installs what the row says.
2. Every outside program the project starts has a row (on any release): the programs started
   through subprocess (the first element of the command list, followed
   through names, `+` and the functions that return commands), looked up with
   shutil.which or the table's reader, found with CMake's find_program, or
   started by a shell line of a script (a python3 here-document of a script
   is read as Python).

Prints one line per problem and exits 1 when there is one.
"""

import ast
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "Tools", "qemu_run"))
import programs  # noqa: E402

# Where Debian's packages put programs: the row must hold on a fresh root, so this machine's
# own additions (/usr/local, a user's PATH) do not count.
DEBIAN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
SKIPPED_DIRS = {"build", ".git", "__pycache__"}

SUBPROCESS_CALLS = {"run", "Popen", "call", "check_call", "check_output"}
READER_CALLS = {"need", "find", "missing_entry", "missing_text", "package", "named"}   # Tools/qemu_run/programs.py

SHELL_BUILTINS = {"cd", "echo", "printf", "set", "export", "local", "exit", "return", "shift", "read", "source",
                  ".", "eval", "true", "false", ":", "test", "[", "[[", "compgen", "declare", "unset", "trap",
                  "wait", "break", "continue", "type", "hash", "let", "readonly", "getopts", "umask", "ulimit",
                  "pushd", "popd", "mapfile", "pwd"}
SHELL_KEYWORDS = {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}", "time",
                  "exec", "esac"}
SHELL_SEPARATORS = {";", "&&", "||", "|", "&", "(", ")", ";;", "|&"}


# ---------------------------------------------------------------- the rows against dpkg

def owners(paths):
    """{path: set of packages} for the paths dpkg -S knows (diversions left out)."""
    if not paths:
        return {}
    run = subprocess.run(["dpkg", "-S"] + sorted(paths), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    out = {}
    for line in run.stdout.splitlines():
        if line.startswith("diversion by") or ": " not in line:
            continue
        names, path = line.split(": ", 1)
        out.setdefault(path, set()).update(n.strip().split(":")[0] for n in names.split(","))
    return out


def aliases(path):
    """PATH and its other name on a merged-/usr root (dpkg records the name the package ships)."""
    for usr, top in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/"), ("/usr/lib/", "/lib/")):
        if path.startswith(usr):
            return [path, top + path[len(usr):]]
        if path.startswith(top):
            return [path, usr + path[len(top):]]
    return [path]


def package_of(path):
    """The packages dpkg -S names for PATH, following symbolic links (alternatives) until one is owned."""
    for _ in range(8):
        found = owners(aliases(path))
        if found:
            return set().union(*found.values())
        if not os.path.islink(path):
            return set()
        path = os.path.normpath(os.path.join(os.path.dirname(path), os.readlink(path)))
    return set()


def depends(package):
    """The packages PACKAGE depends on (Depends and Pre-Depends, every alternative)."""
    run = subprocess.run(["dpkg-query", "-W", "-f=${Depends}, ${Pre-Depends}", package], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    return {re.split(r"[\s(:]", d.strip())[0] for d in re.split(r"[,|]", run.stdout) if d.strip()}


def check_rows(rows, installed_by_setup):
    problems = []
    for program, package, what in rows:
        if package not in installed_by_setup:
            problems.append("%s: scripts/setup.sh does not install its package %s" % (program, package))
        if os.path.isabs(program):
            paths = programs.matches(program)
        else:
            paths = [p for p in [shutil.which(program, path=DEBIAN_PATH)] if p]
        if not paths:
            problems.append("%s is not installed (looked in %s): the set-up does not install it, or the package %s "
                            "does not provide it" % (program, program if os.path.isabs(program) else DEBIAN_PATH,
                                                     package))
            continue
        # A pattern holds when one of its matches is the package's (another compiler version's file may
        # match as well).
        found = [(path, package_of(path)) for path in paths]
        if any(package in named or named & depends(package) for _, named in found):
            continue
        path, named = found[0]
        if not named:
            problems.append("%s (%s): dpkg -S names no package: not from Debian's archive" % (program, path))
        else:
            problems.append("%s (%s): dpkg -S names %s, the table %s (nor does %s depend on it)" %
                            (program, path, ", ".join(sorted(named)), package, package))
    return problems


# ---------------------------------------------------------------- programs started by Python

def parameters(function):
    arguments = function.args
    return {a.arg for a in arguments.posonlyargs + arguments.args + arguments.kwonlyargs +
            [a for a in (arguments.vararg, arguments.kwarg) if a]}


class PythonSources:
    """The Python files and here-documents read together, so that a command built in one module
    (machine.firmware_command) and started in another (firmware.py) is followed."""

    def __init__(self):
        self.modules = {}      # module name -> (where, tree)
        self.functions = {}    # function name -> [(FunctionDef, module name)]

    def add(self, name, where, text):
        tree = ast.parse(text, where)
        self.modules[name] = (where, tree)
        for node in ast.walk(tree):
            if isinstance(node, ast.FunctionDef):
                self.functions.setdefault(node.name, []).append((node, name))

    # Each scope is (module name, FunctionDef or None).
    def bindings(self, scope, name):
        module, function = scope
        where, tree = self.modules[module]
        out = []
        body = ast.walk(function) if function is not None else (n for s in tree.body for n in ast.walk(s)
                                                                 if not isinstance(s, ast.FunctionDef))
        for node in body:
            if isinstance(node, ast.Assign):
                if any(isinstance(t, ast.Name) and t.id == name for t in node.targets):
                    out.append(("value", node.value, scope))
            elif isinstance(node, (ast.For, ast.comprehension)):
                if isinstance(node.target, ast.Name) and node.target.id == name:
                    out.append(("element", node.iter, scope))
            elif isinstance(node, ast.ImportFrom) and function is None:
                for alias in node.names:
                    if (alias.asname or alias.name) == name and node.module in self.modules:
                        out.append(("module", alias.name, (node.module, None)))
        return out

    def values(self, node, scope, depth=0):
        """The expressions NODE may stand for: constants, lists and tuples, as [(node, scope)]."""
        if depth > 12:
            return []
        if isinstance(node, (ast.Constant, ast.List, ast.Tuple)):
            return [(node, scope)]
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            return self.values(node.left, scope, depth + 1)
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
            if (node.value.id, node.attr) == ("sys", "executable"):
                return [(ast.Constant("python3"), scope)]
            if node.value.id in self.modules:
                return self.values(ast.Name(node.attr), (node.value.id, None), depth + 1)
            return []
        if isinstance(node, ast.Name):
            out = []
            # A function's parameter stands for what its callers pass (the wrappers below), never for a
            # module-level name of the same spelling.
            scopes = [scope] if scope[1] is None or node.id in parameters(scope[1]) else [scope, (scope[0], None)]
            for s in scopes:
                for kind, value, where in self.bindings(s, node.id):
                    if kind == "value":
                        out += self.values(value, where, depth + 1)
                    elif kind == "module":
                        out += self.values(ast.Name(value), where, depth + 1)
                    else:
                        for sequence, at in self.values(value, where, depth + 1):
                            if isinstance(sequence, (ast.List, ast.Tuple)):
                                for element in sequence.elts:
                                    out += self.values(element, at, depth + 1)
                if out:
                    break
            return out
        if isinstance(node, ast.Call):
            name = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", None)
            out = []
            for function, module in self.functions.get(name, []):
                for ret in ast.walk(function):
                    if isinstance(ret, ast.Return) and ret.value is not None:
                        out += self.values(ret.value, (module, function), depth + 1)
            return out
        return []

    def strings(self, node, scope):
        """[(string, where:line it is written, or None)] of the constants NODE may stand for."""
        return [(v.value, self.line(v, at)) for v, at in self.values(node, scope) if isinstance(v, ast.Constant) and
                isinstance(v.value, str)]

    def command_programs(self, node, scope):
        out = []
        for command, at in self.values(node, scope):
            if isinstance(command, (ast.List, ast.Tuple)) and command.elts:
                out += self.strings(command.elts[0], at)
        return out

    def line(self, node, scope):
        """where:line of NODE in SCOPE's module; None for a value made here (sys.executable)."""
        return "%s:%d" % (self.modules[scope[0]][0], node.lineno) if hasattr(node, "lineno") else None

    def started(self):
        """[(where:line, program)] of every program the Python sources start or look up."""
        wrappers = {}   # a function that hands its parameter to subprocess: name -> parameter index
        for name, defs in self.functions.items():
            for function, _ in defs:
                params = [a.arg for a in function.args.args]
                for call in ast.walk(function):
                    if isinstance(call, ast.Call) and self.subprocess_call(call) and call.args and \
                            isinstance(call.args[0], ast.Name) and call.args[0].id in params:
                        wrappers[name] = params.index(call.args[0].id)
        out = []
        for module, (where, tree) in self.modules.items():
            for function in [None] + [n for n in ast.walk(tree) if isinstance(n, ast.FunctionDef)]:
                scope = (module, function)
                nodes = ast.walk(function) if function is not None else (
                    n for s in tree.body if not isinstance(s, (ast.FunctionDef, ast.ClassDef)) for n in ast.walk(s))
                for call in nodes:
                    if not isinstance(call, ast.Call) or not call.args:
                        continue
                    name = call.func.attr if isinstance(call.func, ast.Attribute) else getattr(call.func, "id", None)
                    base = call.func.value.id if isinstance(call.func, ast.Attribute) and \
                        isinstance(call.func.value, ast.Name) else None
                    found = []
                    if self.subprocess_call(call):
                        found = self.command_programs(call.args[0], scope)
                    elif name in wrappers and base in (None,) + tuple(self.modules) and \
                            len(call.args) > wrappers[name]:
                        found = self.command_programs(call.args[wrappers[name]], scope)
                    elif (base, name) == ("shutil", "which") or (name in READER_CALLS and base in ("programs", None)
                                                                 and module != "programs"):
                        # programs.named takes one program's names on each release.
                        found = [f for a in (call.args if name == "named" else call.args[:1])
                                 for f in self.strings(a, scope)]
                    # The line that names the program, and the call's where a name or wrapper carried it.
                    at = "%s:%d" % (where, call.lineno)
                    out += [(at if named in (None, at) else "%s (started at %s)" % (named, at), p)
                            for p, named in found]
        return out

    @staticmethod
    def subprocess_call(call):
        return isinstance(call.func, ast.Attribute) and isinstance(call.func.value, ast.Name) and \
            call.func.value.id == "subprocess" and call.func.attr in SUBPROCESS_CALLS


# ---------------------------------------------------------------- programs started by shell lines

def shell_commands(text, where, python):
    """[(where:line, program)] of the commands a shell script starts; its python3 here-documents go to
    PYTHON (a PythonSources)."""
    lines = text.split("\n")
    functions = set(re.findall(r"^\s*([\w-]+)\s*\(\)\s*\{?", text, re.M))
    out = []
    i = 0
    while i < len(lines):
        start = i
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines):
            i += 1
            line = line[:-1] + " " + lines[i]
        i += 1
        heredoc = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if heredoc:
            body = []
            while i < len(lines) and lines[i].strip() != heredoc.group(1):
                body.append(lines[i])
                i += 1
            i += 1
            line = line[:heredoc.start()] + line[heredoc.end():]
            if re.match(r"\s*python3\b", line):
                python.add("%s<<%d" % (where, start + 1), "%s (here-document of line %d)" % (where, start + 1),
                           "\n".join(body))
        for program in line_programs(line, functions):
            out.append(("%s:%d" % (where, start + 1), program))
    return out


def line_programs(line, functions):
    line = re.sub(r"\$?\(\([^()]*\)\)", "0", line)   # arithmetic, not commands
    pieces = []
    while True:   # command substitutions, innermost first, as commands of their own
        match = re.search(r"\$\(([^()]*)\)", line)
        if not match:
            break
        pieces.append(match.group(1))
        line = line[:match.start()] + "SUBSTITUTED" + line[match.end():]
    pieces.append(line)
    out = []
    for piece in pieces:
        lexer = shlex.shlex(piece, posix=True, punctuation_chars=True)
        lexer.commenters = "#"
        lexer.wordchars += "$[]{}@*?!+=:,.-/%^~\\"
        try:
            tokens = list(lexer)
        except ValueError:
            continue
        command = []
        for token in tokens + [";"]:
            if token in SHELL_SEPARATORS:
                if token == "(" and command and command[-1].endswith("="):
                    command.append("(")   # an array assignment's list
                    continue
                if token == ")" and "(" in command:
                    command = []
                    continue
                program = first_program(command, functions)
                if program:
                    out.append(program)
                command = []
            else:
                command.append(token)
    return out


def first_program(words, functions):
    for n, word in enumerate(words):
        if word in SHELL_KEYWORDS or re.match(r"^\w+(\[[^]]*\])?\+?=", word):
            continue
        if word in ("for", "case", "function", "SUBSTITUTED") or word.isdigit() or word[0] in "$-<>\"'":
            return None
        if word == "command":
            return None if n + 1 < len(words) and words[n + 1].startswith("-") else first_program(words[n + 1:],
                                                                                                  functions)
        if word in SHELL_BUILTINS or word in functions or word.endswith(")"):
            return None
        if "/" in word and not word.startswith("/"):
            return None   # the project's own script or build output
        return word
    return None


# ---------------------------------------------------------------- the whole tree

def tree_files():
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(files):
            yield os.path.join(folder, name)


def started_programs():
    python = PythonSources()
    out = []
    for path in tree_files():
        where = os.path.relpath(path, ROOT)
        if path.endswith(".py"):
            with open(path) as f:
                python.add(os.path.splitext(os.path.basename(path))[0] if "qemu_run" in where else where, where,
                           f.read())
        elif path.endswith(".sh"):
            with open(path) as f:
                out += shell_commands(f.read(), where, python)
        elif os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake"):
            with open(path) as f:
                text = f.read()
            for match in re.finditer(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)", text):
                out.append(("%s:%d" % (where, text.count("\n", 0, match.start()) + 1), match.group(1)))
    return out + python.started()


def check_started(rows, started):
    names = {program for program, _, _ in rows}
    problems = []
    for where, program in sorted(set(started)):
        if program not in names and os.path.basename(program) not in names:
            problems.append("%s: starts %s, which scripts/programs.tsv lacks (add: program<TAB>package<TAB>what "
                            "starts it)" % (where, program))
    return problems


def main():
    every = programs.table()
    rows = programs.rows()   # the rows that hold on this release
    problems = ["scripts/programs.tsv: %s has two rows" % p for p in sorted({r[0] for r in every})
                if [r[0] for r in every].count(p) > 1]
    listed = subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup.sh"), "--list"], stdout=subprocess.PIPE,
                            text=True, check=True).stdout.split()
    problems += check_rows(rows, set(listed))
    started = started_programs()
    problems += check_started(every, started)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d rows, %d of them for Debian %s: each installed by the set-up from the package dpkg names; %d places "
          "that start a program, each program in the table" % (len(every), len(rows), programs.release() or "unknown",
                                                                len(set(started))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
