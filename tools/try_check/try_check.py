#!/usr/bin/python3
"""Refuses TRY(...) where common/result.h says it may not stand.

    try_check.py FILE...

Prints "file:line:col: reason" for every offence and exits 1 when there is
one (or when a file's brackets do not pair up, which would make the verdict
worthless), 0 otherwise. It reads the text, not the compiler's view: comments,
string and character literals and preprocessor lines are dropped, of each
#if only the first arm is read (both arms often open or close the same
bracket), and the brackets ( [ { are paired into a tree. Each TRY( is then judged by the
brackets that enclose it, from the innermost out to the nearest block.

What each `{` is:
  - a block (statement context) when it holds a `;` at its own level, or
    when it follows `)` (function, lambda, if/for/while/switch/catch bodies),
    a lambda's `[...]`, `else`, `do`, `try`, a member function's `const`,
    `noexcept`, `override`, `final`, `mutable`, `&` or `&&`, a trailing
    return type (`) -> T {`), a class, struct, union or enum head, a
    namespace head or `extern "..."`, and at block level when it comes
    first or after a `;`, a `:`, a block or a braced list (the body after
    a constructor's `m_{x}`);
  - a GNU statement expression when it is the only thing inside `( )` and
    holds a `;`: its statements are statement context, but TRY in it still
    belongs to the expression around it, so the search goes on outwards;
  - a braced list otherwise: after a name or `>` (`Foo{`, `json{`,
    `std::vector<int>{`), `=`, `(`, `,`, `return`, an operator, an array's
    `[n]`, `decltype(x)`, or inside another braced list or parentheses.
A `[` is a lambda's captures after an operator, `(`, `,`, `=`, a block,
`return` or `throw`, or at the start of a list; after a name, a literal, `)`,
`]`, `>` or `auto&` it is a subscript or a structured binding; `[[` opens an
attribute.

A TRY is refused when, before the nearest enclosing block is reached (the
body of a lambda counts: it is a function of its own):
  - it sits in a braced list (aggregate or constructor brace-init,
    std::initializer_list, nlohmann::json's nested braces, designated
    initializers, a member's brace-init in a constructor's initializer list);
  - it sits in a lambda's captures;
  - it sits in a constructor's initializer list (`) : m_(...)`);
  - at any level on the way, a `?` stands in the same operand (between the
    nearest `;`, `,` or block on either side): it is part of a conditional
    expression, the condition included.
Parentheses and subscripts are looked through, so `f(TRY(a), g())`,
`auto v = TRY(a);`, `if (!TRY(a))` and `TRY(a) + 1` pass.

Blind spots: TRY written inside a macro's definition or in the #elif and
#else arms is not seen; an aggregate initialized with parentheses
(`Agg a(x, TRY(y))`) looks like a constructor call and passes, though GCC
leaks there too.
"""

import re
import sys

CLASS_KEYS = {"class", "struct", "union", "enum"}
# Words after which a `{` opens a body rather than a list.
BODY_WORDS = {"else", "do", "try", "const", "noexcept", "override", "final", "mutable", "volatile"}
# Words after which a `[` starts a lambda rather than a subscript.
LAMBDA_WORDS = {"return", "co_return", "co_yield", "throw", "else", "do", "case"}
PUNCTUATORS = sorted(
    """:: -> ->* ... <<= >>= <=> && || << <= >= == != += -= *= /= %= &= |= ^= ++ -- .*""".split(),
    key=len,
    reverse=True,
)
DIRECTIVE = re.compile(r"#\s*(\w+)")
STRING_PREFIXES = {"u8", "u", "U", "L"}
RAW_PREFIXES = {"R", "u8R", "uR", "UR", "LR"}

BRACED = "TRY inside a braced list: what the list has built is not destroyed when TRY returns"
CAPTURE = "TRY in a lambda's captures: the captures built are not destroyed when TRY returns"
MEMBER_INIT = "TRY in a constructor's initializer list: a constructor cannot return the error"
CONDITIONAL = "TRY inside a conditional expression (?:): write it as an if"


class ParseError(Exception):
    def __init__(self, offset, message):
        super().__init__(message)
        self.offset = offset


class Tok:
    __slots__ = ("kind", "text", "offset")

    def __init__(self, kind, text, offset):
        self.kind = kind  # "id", "num", "str", "punct"
        self.text = text
        self.offset = offset


class Group:
    __slots__ = ("open", "items", "parent", "kind")

    def __init__(self, open_tok, parent):
        self.open = open_tok  # None for the file itself
        self.items = []
        self.parent = parent
        # "paren", "subscript", "attribute", "lambda", "block", "list" or "stmtexpr"
        self.kind = "block" if open_tok is None else {"(": "paren", "[": "subscript", "{": "list"}[open_tok.text]


def tokenize(src):
    """The tokens of src without comments and preprocessor lines."""
    kept, dropped = [], []
    i, n = 0, len(src)
    line_start = True  # only white space since the last newline
    skipping = 0  # the depth of #if nesting inside an arm that is not read
    while i < n:
        toks = kept
        c = src[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and src.startswith("\n", i + 1):
            i += 2
            continue
        if src.startswith("//", i):
            while i < n and src[i] != "\n":
                i += 2 if src.startswith("\\\n", i) else 1
            continue
        if src.startswith("/*", i):
            end = src.find("*/", i + 2)
            if end < 0:
                raise ParseError(i, "unterminated comment")
            i = end + 2
            continue
        if c == "#" and line_start:
            # The directive runs to the end of the line, continuations included;
            # a comment inside it may hide a newline.
            start = i
            while i < n and src[i] != "\n":
                if src.startswith("\\\n", i):
                    i += 2
                elif src.startswith("/*", i):
                    end = src.find("*/", i + 2)
                    i = n if end < 0 else end + 2
                elif src.startswith("//", i):
                    while i < n and src[i] != "\n":
                        i += 1
                else:
                    i += 1
            name = DIRECTIVE.match(src, start)
            name = name.group(1) if name else ""
            if name in ("if", "ifdef", "ifndef"):
                skipping += 1 if skipping else 0
            elif name in ("elif", "elifdef", "elifndef", "else"):
                skipping = skipping or 1
            elif name == "endif" and skipping:
                skipping -= 1
            continue
        line_start = False
        start = i
        if skipping:
            toks = dropped
        if c.isalpha() or c == "_":
            while i < n and (src[i].isalnum() or src[i] == "_"):
                i += 1
            word = src[start:i]
            if i < n and src[i] == '"' and word in RAW_PREFIXES:
                i = skip_raw_string(src, i)
                toks.append(Tok("str", src[start:i], start))
            elif i < n and src[i] in "\"'" and word in STRING_PREFIXES:
                i = skip_quoted(src, i)
                toks.append(Tok("str", src[start:i], start))
            else:
                toks.append(Tok("id", word, start))
            continue
        if c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            i += 1
            while i < n:
                if src[i] in "eEpP" and i + 1 < n and src[i + 1] in "+-":
                    i += 2
                elif src[i].isalnum() or src[i] in "_.":
                    i += 1
                elif src[i] == "'" and i + 1 < n and (src[i + 1].isalnum() or src[i + 1] == "_"):
                    i += 2
                else:
                    break
            toks.append(Tok("num", src[start:i], start))
            continue
        if c in "\"'":
            i = skip_quoted(src, i)
            toks.append(Tok("str", src[start:i], start))
            continue
        for p in PUNCTUATORS:
            if src.startswith(p, i):
                break
        else:
            p = c
        toks.append(Tok("punct", p, start))
        i += len(p)
    return kept


def skip_quoted(src, i):
    """The offset after the literal opening at src[i], user-defined suffix included."""
    quote = src[i]
    j = i + 1
    while True:
        if j >= len(src) or src[j] == "\n":
            raise ParseError(i, "unterminated literal")
        if src[j] == "\\":
            j += 2
            continue
        if src[j] == quote:
            break
        j += 1
    j += 1
    while j < len(src) and (src[j].isalnum() or src[j] == "_"):
        j += 1
    return j


def skip_raw_string(src, i):
    paren = src.find("(", i)
    if paren < 0:
        raise ParseError(i, "malformed raw string")
    closing = ")" + src[i + 1 : paren] + '"'
    end = src.find(closing, paren)
    if end < 0:
        raise ParseError(i, "unterminated raw string")
    j = end + len(closing)
    while j < len(src) and (src[j].isalnum() or src[j] == "_"):
        j += 1
    return j


def build_tree(toks):
    root = Group(None, None)
    cur = root
    pairs = {")": "(", "]": "[", "}": "{"}
    for t in toks:
        if t.kind == "punct" and t.text in "([{":
            g = Group(t, cur)
            cur.items.append(g)
            cur = g
        elif t.kind == "punct" and t.text in ")]}":
            if cur.open is None or cur.open.text != pairs[t.text]:
                raise ParseError(t.offset, f"unbalanced '{t.text}'")
            cur = cur.parent
        else:
            cur.items.append(t)
    if cur is not root:
        raise ParseError(cur.open.offset, f"unbalanced '{cur.open.text}'")
    return root


def is_tok(item, *texts):
    return isinstance(item, Tok) and item.kind in ("id", "punct") and item.text in texts


def is_word(item):
    return isinstance(item, Tok) and item.kind == "id"


def is_block(item):
    return isinstance(item, Group) and item.kind == "block"


def has_semicolon(group):
    return any(is_tok(x, ";") for x in group.items)


def statement_start(items, i):
    """The index where the declaration or statement that items[i] belongs to begins."""
    j = i
    while j > 0 and not is_tok(items[j - 1], ";") and not is_block(items[j - 1]):
        j -= 1
    return j


def is_class_head(items):
    """items: from a class key up to a `{`; true when they are the head of a class body."""
    k = 1
    if k < len(items) and is_tok(items[0], "enum") and is_tok(items[k], "class", "struct"):
        k += 1
    while k < len(items):
        if isinstance(items[k], Group) and items[k].kind == "attribute":
            k += 1
        elif is_tok(items[k], "alignas"):
            k += 2
        else:
            break
    depth = 0
    expect_name = True
    while k < len(items):
        x = items[k]
        if depth > 0:
            if is_tok(x, "<"):
                depth += 1
            elif is_tok(x, ">"):
                depth -= 1
        elif expect_name and is_word(x):
            expect_name = False
        elif not expect_name and is_tok(x, "::"):
            expect_name = True
        elif not expect_name and is_tok(x, "<"):
            depth = 1
        else:
            break
        k += 1
    if depth > 0:
        return False
    if k < len(items) and is_tok(items[k], "final"):
        k += 1
    return k == len(items) or is_tok(items[k], ":")


def opens_body(items, i):
    """Whether the `{` at items[i], which follows a name, `>` or `&`, opens a body."""
    start = statement_start(items, i)
    head = items[start:i]
    if any(is_tok(x, "namespace") for x in head):
        return True
    keys = [k for k, x in enumerate(head) if is_tok(x, *CLASS_KEYS)]
    if keys:
        k = keys[0] if is_tok(head[keys[0]], "enum") else keys[-1]
        if is_class_head(head[k:]):
            return True
    for k in range(len(head) - 1, 0, -1):
        if is_tok(head[k], "->"):
            before = head[k - 1]
            return (isinstance(before, Group) and before.kind == "paren") or is_tok(before, *BODY_WORDS)
        if is_tok(head[k], "=", ",", "return"):
            break
    return False


def classify_brace(g, parent, i):
    items = parent.items
    if parent.kind == "paren" and len(items) == 1 and has_semicolon(g):
        return "stmtexpr"
    if has_semicolon(g):
        return "block"
    in_expression = parent.kind in ("list", "paren", "subscript", "lambda", "attribute")
    if i == 0:
        return "list" if in_expression else "block"
    p = items[i - 1]
    if isinstance(p, Group):
        if p.kind == "paren":
            cast = i >= 2 and is_tok(items[i - 2], "decltype") and not (i >= 3 and is_tok(items[i - 3], "->"))
            return "list" if cast else "block"
        if p.kind in ("lambda", "block", "stmtexpr"):
            return "block"
        return "list" if in_expression or p.kind == "subscript" else "block"
    if p.kind == "str":
        return "block" if i >= 2 and is_tok(items[i - 2], "extern") else "list"
    if is_tok(p, *BODY_WORDS):
        return "block"
    if is_tok(p, ";", ":"):
        return "list" if in_expression else "block"
    if is_word(p) or is_tok(p, ">"):
        return "block" if opens_body(items, i) else "list"
    if is_tok(p, "&", "&&") and i >= 2:
        before = items[i - 2]
        qualifier = (isinstance(before, Group) and before.kind == "paren") or is_tok(before, *BODY_WORDS)
        return "block" if qualifier else "list"
    return "list"


def classify_bracket(g, parent, i):
    if len(g.items) == 1 and isinstance(g.items[0], Group) and g.items[0].open.text == "[":
        return "attribute"
    if i == 0:
        return "lambda"
    p = parent.items[i - 1]
    if isinstance(p, Group):
        return "lambda" if p.kind in ("block", "stmtexpr") else "subscript"
    if p.kind in ("num", "str"):
        return "subscript"
    if p.kind == "id":
        return "lambda" if p.text in LAMBDA_WORDS else "subscript"
    if p.text in ("&", "&&") and i >= 2 and is_tok(parent.items[i - 2], "auto"):
        return "subscript"  # a structured binding
    return "subscript" if p.text == ">" else "lambda"


def classify(group):
    for i, x in enumerate(group.items):
        if isinstance(x, Group):
            if x.open.text == "{":
                x.kind = classify_brace(x, group, i)
            elif x.open.text == "[" and group.kind != "attribute":
                x.kind = classify_bracket(x, group, i)
            elif x.open.text == "[":
                x.kind = "attribute"
            classify(x)


def conditional_around(group, i):
    """Whether items[i] shares its operand with a `?` of the same level."""
    items = group.items
    lo = i
    while lo > 0 and not is_tok(items[lo - 1], ";", ",") and not is_block(items[lo - 1]):
        lo -= 1
    hi = i
    while hi + 1 < len(items) and not is_tok(items[hi + 1], ";", ",") and not is_block(items[hi + 1]):
        hi += 1
    return any(is_tok(x, "?") for x in items[lo : hi + 1])


def in_member_init(group, i):
    """Whether items[i] of a block-level group follows a constructor's `) :`."""
    items = group.items
    start = statement_start(items, i)
    for k in range(i - 1, start, -1):
        x = items[k]
        if is_tok(x, ":"):
            before = items[k - 1]
            if (isinstance(before, Group) and before.kind == "paren") or is_tok(before, "noexcept"):
                stretch = items[start:k]
                return not any(is_tok(y, "?", "case") for y in stretch)
    return False


def verdict(group, i):
    """None when the TRY at group.items[i] may stand there, else the reason."""
    while True:
        if conditional_around(group, i):
            return CONDITIONAL
        if group.kind == "list":
            return BRACED
        if group.kind == "lambda":
            return CAPTURE
        if group.kind == "block":
            return MEMBER_INIT if in_member_init(group, i) else None
        parent = group.parent
        i = parent.items.index(group)
        group = parent


def offences(src):
    """(offset, reason) of every TRY in src that the rules refuse."""
    root = build_tree(tokenize(src))
    classify(root)
    found = []

    def walk(group):
        for i, x in enumerate(group.items):
            if isinstance(x, Group):
                walk(x)
            elif is_tok(x, "TRY") and i + 1 < len(group.items):
                nxt = group.items[i + 1]
                if isinstance(nxt, Group) and nxt.kind == "paren":
                    reason = verdict(group, i)
                    if reason:
                        found.append((x.offset, reason))

    walk(root)
    return found


def position(src, offset):
    """Line and column (in bytes, as compilers count) of offset, both from 1."""
    line = src.count("\n", 0, offset) + 1
    line_start = src.rfind("\n", 0, offset) + 1
    return line, len(src[line_start:offset].encode(errors="surrogateescape")) + 1


def check_file(path, out):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            src = f.read()
    except OSError as e:
        print(f"{path}: cannot read: {e.strerror}", file=out)
        return False
    try:
        found = offences(src)
    except ParseError as e:
        line, col = position(src, e.offset)
        print(f"{path}:{line}:{col}: cannot check this file: {e}", file=out)
        return False
    for offset, reason in found:
        line, col = position(src, offset)
        print(f"{path}:{line}:{col}: {reason}", file=out)
    return not found


def main(argv):
    ok = True
    for path in argv[1:]:
        ok = check_file(path, sys.stdout) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
