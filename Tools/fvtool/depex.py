"""Dependency expressions: the opcodes as the list command describes them, and the compiler
of the depex command (GUID names read from C headers, the expression grammar)."""

import os
import re
import struct

from pi import *  # noqa: F401,F403

def describe_depex(body):
    out = []
    i = 0
    while i < len(body):
        op = body[i]
        i += 1
        name = DEPEX_NAMES.get(op, f"0x{op:02x}?")
        if op in (EFI_DEP_PUSH, EFI_DEP_BEFORE, EFI_DEP_AFTER):
            if i + 16 > len(body):
                out.append(name + " <truncated>")
                break
            out.append(f"{name} {guid_text(body[i:i + 16])}")
            i += 16
        else:
            out.append(name)
    return " ".join(out)



# ---------------------------------------------------------------------------
# depex
# ---------------------------------------------------------------------------

DEFINE_RE = re.compile(r"#\s*define\s+(\w+)\s+(\{[^;]*?\}\s*\})")
GUID_VAR_RE = re.compile(r"\bEFI_GUID\s+(g\w+)\s*=\s*(\w+|\{[^;]*?\}\s*\})\s*;")
C_GUID_RE = re.compile(r"^\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*\{((?:\s*0x[0-9A-Fa-f]+\s*,){7}\s*0x[0-9A-Fa-f]+)\s*\}\s*\}$")


def c_guid(text):
    m = C_GUID_RE.match(text.strip())
    if not m:
        return None
    d1, d2, d3 = (int(x, 16) for x in m.groups()[:3])
    d4 = [int(x, 16) for x in m.group(4).split(",")]
    if d1 > 0xFFFFFFFF or d2 > 0xFFFF or d3 > 0xFFFF or any(b > 0xFF for b in d4):
        return None
    return struct.pack("<IHH8B", d1, d2, d3, *d4)


def load_guid_names(include_dirs):
    """Maps the GUID names of the C++ headers under INCLUDE_DIRS to their
    values: '#define NAME_GUID { ... }' with 'inline EFI_GUID gName = NAME_GUID;'
    or 'inline EFI_GUID gName = { ... };'."""
    names = {}
    for d in include_dirs:
        if not os.path.isdir(d):
            raise FvError(f"include directory {d} {'is not a folder' if os.path.exists(d) else 'does not exist'}")
        for root, dirs, files in os.walk(d):
            dirs.sort()
            for fn in sorted(files):
                if not fn.endswith((".h", ".hpp")):
                    continue
                path = os.path.join(root, fn)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
                text = re.sub(r"//[^\n]*", " ", text)
                text = text.replace("\\\n", " ")
                macros = {}
                for m in DEFINE_RE.finditer(text):
                    value = c_guid(m.group(2))
                    if value is not None:
                        macros[m.group(1)] = value
                for m in GUID_VAR_RE.finditer(text):
                    ref = m.group(2)
                    value = c_guid(ref) if ref.startswith("{") else macros.get(ref)
                    if value is not None:
                        names.setdefault(m.group(1), []).append((value, path))
    return names


TOKEN_RE = re.compile(r"\s*(?:(\{[0-9A-Fa-f-]+\})|(\w+)|([()])|(\S))")


def tokenize_depex(text, path):
    tokens = []
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0]
        pos = 0
        while True:
            m = TOKEN_RE.match(line, pos)
            if not m or m.end() == pos:
                break
            pos = m.end()
            literal, word, paren, other = m.groups()
            if other:
                raise FvError(f"{path}:{lineno}: unexpected character '{other}'")
            tokens.append((literal or word or paren, lineno))
    return tokens


# Each NOT and each level of parentheses is one level of the compiler's
# recursion: far more than any dispatch condition needs, far less than
# Python's recursion limit.
MAX_NESTING = 100


class DepexCompiler:
    """Compiles the [Depex] text of a module manifest to the opcode stream.
    NOT binds tightest, then AND, then OR; parentheses group. BEFORE and
    AFTER take one GUID and stand alone."""

    KEYWORDS = ("AND", "OR", "NOT", "TRUE", "FALSE", "BEFORE", "AFTER")

    def __init__(self, tokens, names, path):
        self.tokens = tokens
        self.names = names
        self.path = path
        self.i = 0
        self.depth = 0
        self.out = bytearray()

    def peek(self):
        return self.tokens[self.i][0] if self.i < len(self.tokens) else None

    def line(self):
        if self.i < len(self.tokens):
            return self.tokens[self.i][1]
        return self.tokens[-1][1] if self.tokens else 1

    def fail(self, message):
        raise FvError(f"{self.path}:{self.line()}: {message}")

    def take(self):
        tok = self.tokens[self.i][0]
        self.i += 1
        return tok

    def guid(self):
        tok = self.peek()
        if tok is None:
            self.fail("a GUID name is missing at the end of the expression")
        if tok in self.KEYWORDS or tok in "()":
            self.fail(f"a GUID name is expected, not '{tok}'")
        if tok.startswith("{"):
            try:
                value = guid_bytes(tok)
            except FvError:
                self.fail(f"'{tok}' is not a GUID in registry format")
        else:
            found = self.names.get(tok)
            if not found:
                self.fail(f"unknown GUID name '{tok}'")
            values = {v for v, _ in found}
            if len(values) > 1:
                self.fail(f"GUID name '{tok}' has different values in "
                          + " and ".join(sorted({p for _, p in found})))
            value = found[0][0]
        self.take()
        return value

    def compile(self):
        if not self.tokens:
            raise FvError(f"{self.path}:1: the dependency expression is empty")
        if self.peek() in ("BEFORE", "AFTER"):
            word = self.take()
            self.out += bytes([EFI_DEP_BEFORE if word == "BEFORE" else EFI_DEP_AFTER]) + self.guid()
            if self.peek() is not None:
                self.fail(f"{word} stands alone: it cannot be combined with other terms")
        else:
            self.or_expr()
        if self.peek() is not None:
            tok = self.peek()
            if tok in ("BEFORE", "AFTER"):
                self.fail(f"{tok} stands alone: it cannot be combined with other terms")
            self.fail(f"unexpected '{tok}'")
        self.out.append(EFI_DEP_END)
        return bytes(self.out)

    def or_expr(self):
        self.and_expr()
        while self.peek() == "OR":
            self.take()
            self.and_expr()
            self.out.append(EFI_DEP_OR)

    def and_expr(self):
        self.not_expr()
        while self.peek() == "AND":
            self.take()
            self.not_expr()
            self.out.append(EFI_DEP_AND)

    def nest(self):
        """One level deeper (a NOT or a parenthesis); refused past MAX_NESTING."""
        if self.depth == MAX_NESTING:
            self.fail(f"the expression nests more than {MAX_NESTING} deep (NOT and parentheses)")
        self.depth += 1

    def not_expr(self):
        if self.peek() == "NOT":
            self.nest()
            self.take()
            self.not_expr()
            self.out.append(EFI_DEP_NOT)
            self.depth -= 1
        else:
            self.primary()

    def primary(self):
        tok = self.peek()
        if tok is None:
            self.fail("the expression ends where a term is expected")
        if tok == "(":
            self.nest()
            self.take()
            self.or_expr()
            self.depth -= 1
            if self.peek() != ")":
                self.fail("')' is missing")
            self.take()
        elif tok == "TRUE":
            self.take()
            self.out.append(EFI_DEP_TRUE)
        elif tok == "FALSE":
            self.take()
            self.out.append(EFI_DEP_FALSE)
        elif tok in ("BEFORE", "AFTER"):
            self.fail(f"{tok} stands alone: it cannot be combined with other terms")
        elif tok in ("AND", "OR", ")"):
            self.fail(f"a term is expected, not '{tok}'")
        else:
            self.out.append(EFI_DEP_PUSH)
            self.out += self.guid()


def compile_depex(text, names, path):
    return DepexCompiler(tokenize_depex(text, path), names, path).compile()


def cmd_depex(args):
    raw = read_input(args.expr)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise FvError(f"{args.expr}: not UTF-8 text (byte 0x{raw[e.start]:02x} at offset {e.start})")
    names = load_guid_names(args.include)
    write_atomically(args.output, compile_depex(text, names, args.expr))

