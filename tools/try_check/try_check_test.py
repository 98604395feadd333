#!/usr/bin/python3
"""Tests of try_check.py: python3 tools/try_check/try_check_test.py

Each case is a piece of C++; a TRY the check must refuse is marked with the
comment /*!*/ right before it (comments are not read by the check, so the
mark changes nothing), and every other TRY must pass.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import try_check  # noqa: E402

BRACED = try_check.BRACED
CAPTURE = try_check.CAPTURE
MEMBER_INIT = try_check.MEMBER_INIT
CONDITIONAL = try_check.CONDITIONAL
MARK = "/*!*/"

# (name, statements of a function body, the reason for every marked TRY)
BODY_CASES = [
    # braced lists
    ("json nested braces", 'return json{{"k", /*!*/TRY(x)}};', BRACED),
    ("json second pair", 'json j = {{"k", 1}, {"l", /*!*/TRY(a)}};', BRACED),
    ("aggregate brace-init", "Foo v{/*!*/TRY(a), b};", BRACED),
    ("aggregate temporary", "auto v = Foo{/*!*/TRY(a), b};", BRACED),
    ("templated type", "return std::vector<int>{/*!*/TRY(a)};", BRACED),
    ("initializer_list argument", "f({/*!*/TRY(a)});", BRACED),
    ("list as second argument", "f(1, {2, /*!*/TRY(a)});", BRACED),
    ("copy-list-init", "Foo v = {1, /*!*/TRY(a)};", BRACED),
    ("returned list", "return {/*!*/TRY(a), 1};", BRACED),
    ("designated initializer", "Foo v{.a = 1, .b = /*!*/TRY(a)};", BRACED),
    ("call inside a list", "Agg v{g(/*!*/TRY(a))};", BRACED),
    ("array brace-init", "int arr[2]{1, /*!*/TRY(a)};", BRACED),
    ("new with braces", "auto* p = new Foo{1, /*!*/TRY(a)};", BRACED),
    ("range over a list", "for (int v : {1, /*!*/TRY(a)}) use(v);", BRACED),
    ("list in an if's init", "if (auto v = Foo{/*!*/TRY(a)}; v.ok) {\n  use(v);\n}", BRACED),
    ("elaborated type", "struct stat st{/*!*/TRY(a)};", BRACED),
    ("declarator after a comma", "int n = 1, m{/*!*/TRY(a)};", BRACED),
    ("statement expression in a list", "Agg v{1, ({\n  /*!*/TRY(a);\n  2;\n})};", BRACED),
    ("list inside a lambda's body", "Foo v{[&] {\n  auto l = Bar{/*!*/TRY(a)};\n  return l;\n}()};", BRACED),
    ("decltype cast", "auto v = decltype(w){/*!*/TRY(a)};", BRACED),
    ("both refused", 'return json{{"k", /*!*/TRY(a)}, {"l", /*!*/TRY(x)}};', BRACED),
    # conditional expressions
    ("true arm", "auto v = c ? /*!*/TRY(a) : b;", CONDITIONAL),
    ("false arm", "auto v = c ? b : /*!*/TRY(a);", CONDITIONAL),
    ("condition", "auto v = /*!*/TRY(a) ? 1 : 2;", CONDITIONAL),
    ("returned", "return c ? /*!*/TRY(a) : 0;", CONDITIONAL),
    ("call in an arm", "f(c ? g(/*!*/TRY(a)) : 0);", CONDITIONAL),
    ("arm of a sum", "int v = c ? 1 : 2 + /*!*/TRY(a);", CONDITIONAL),
    # lambda captures
    ("init-capture", "auto l = [v = /*!*/TRY(a)] { return v; };", CAPTURE),
    ("returned lambda's capture", "return [v = /*!*/TRY(a)] { return v; };", CAPTURE),
    ("lambda after a block", "if (c) {\n}\n[&, v = /*!*/TRY(a)] {}();", CAPTURE),
    ("second init-capture", "auto l = [&, v = g(/*!*/TRY(a))]() { return v; };", CAPTURE),
    # allowed
    ("whole initializer", "auto v = TRY(a);", None),
    ("operand", "int v = TRY(a) + 1;", None),
    ("if with init", "if (auto v = TRY(a); v > 0) {\n  use(v);\n}", None),
    ("negated condition", "if (!TRY(a)) return 1;", None),
    ("while condition", "while (TRY(a)) {\n}", None),
    ("for condition", "for (int n = 0; TRY(a); ++n) {\n}", None),
    ("arguments", "f(TRY(a), g());", None),
    ("statement", "TRY(a);", None),
    ("returned value", "return TRY(a);", None),
    ("range-for over it", "for (int v : TRY(a)) use(v);", None),
    ("constructor call", "return std::optional<int>(TRY(a));", None),
    ("subscript", "v[TRY(a)] = 1;", None),
    ("conditional in another argument", "f(c ? 1 : 2, TRY(a));", None),
    ("conditional in parentheses", "auto v = (c ? 1 : 2) + TRY(a);", None),
    ("conditional in another statement", "int n = c ? 1 : 2;\nTRY(a);", None),
    ("conditional in another declarator", "int n = c ? 1 : 2, m = TRY(a);", None),
    ("braces inside TRY's own argument", "TRY(f(Foo{1, 2}));", None),
    ("list before", "std::vector<int> v{1, 2};\nTRY(a);", None),
    ("attribute", "[[maybe_unused]] auto v = TRY(a);", None),
    ("structured binding", "auto& [k, v] = pair;\nTRY(a);", None),
    ("braced structured binding", "auto [k, v]{/*!*/TRY(a)};\nconst auto& [m, n]{/*!*/TRY(x)};", BRACED),
    ("body after a macro", "auto l = [&]() SOME_SPECIFIER {\n  TRY(a);\n};", None),
    ("statement expression as initializer", "auto v = ({\n  int k = 1;\n  TRY(a) + k;\n});", None),
    ("if and else bodies", "if (c) {\n  TRY(a);\n} else {\n  TRY(x);\n}", None),
    ("else if", "if (c) {\n} else if (TRY(a)) {\n  use(1);\n}", None),
    ("do body", "do {\n  TRY(a);\n} while (c);", None),
    (
        "switch and case",
        "switch (n) {\n  case 1: {\n    TRY(a);\n  }\n  case 2:\n    TRY(x);\n  case kind(3):\n    TRY(a);\n}",
        None,
    ),
    ("try and catch", "try {\n  TRY(a);\n} catch (...) {\n  TRY(x);\n}", None),
    ("nested block", "{\n  if (TRY(a)) {\n    g();\n  }\n}", None),
    ("lambda body", "auto l = [&]() -> common::Result<int> { return TRY(a); };", None),
    ("mutable lambda", "auto l = [&]() mutable -> common::Result<int> { return TRY(a); };", None),
    ("lambda in json braces", 'json j = {{"k", [&]() -> common::Result<int> { return TRY(a); }().value()}};', None),
    (
        "lambda in a list, body without ;",
        "Foo v{[&]() -> common::Result<int> {\n  if (TRY(a)) {\n    return 1;\n  } else {\n    return 2;\n  }\n}};",
        None,
    ),
    (
        "lambda without parameters in a list",
        "Foo v{[&] {\n  if (TRY(a)) {\n    return 1;\n  } else {\n    return 2;\n  }\n}};",
        None,
    ),
    ("lambda in an arm", "auto v = c ? [&]() -> common::Result<int> { return TRY(a); }() : b;", None),
    ("lambda in a capture", "auto l = [v = [&]() -> common::Result<int> { return TRY(a); }()] { return v; };", None),
    # text the check must not read
    ("line comment", '// return json{{"k", TRY(x)}};\nTRY(a);', None),
    ("block comment", "/* Foo{TRY(a)}\n   c ? TRY(a) : b */", None),
    ("string", 'const char* s = "{TRY(a)} \\" {TRY(a)}";', None),
    ("raw string", 'auto r = R"x({ TRY(a) })" )x";', None),
    ("prefixed string", 'auto r = u8"{TRY(a)}"sv;', None),
    ("character literals", "char b = '{';\nchar q = '\\'';\nTRY(a);", None),
    ("digit separator", "int n = 1'000;\nTRY(a);", None),
    ("directive", "#define X {TRY(a)}\nTRY(a);", None),
    ("continued directive", "#define X \\\n  {TRY(a)}\nTRY(a);", None),
    ("other names", "MY_TRY({a});\nf({TRYING(a)});\nf({obj.TRY});", None),
]

# (name, whole file, the reason for every marked TRY)
FILE_CASES = [
    ("mem-initializer with parentheses", "S::S() : m_(/*!*/TRY(a)) {}", MEMBER_INIT),
    ("mem-initializer with braces", "S::S() : m_{/*!*/TRY(a)} {}", BRACED),
    ("later mem-initializer", "struct S {\n  S() noexcept : m_(1), n_{2}, k_(/*!*/TRY(a)) {}\n};", MEMBER_INIT),
    ("lambda in a mem-initializer", "S::S() : m_([&]() -> common::Result<int> { return TRY(a); }()) {}", None),
    ("body after a braced mem-initializer", "S::S() : m_{1} {\n  if (TRY(a)) {\n    g();\n  }\n}", None),
    (
        "namespace and function without ;",
        "namespace a::b {\nint f() {\n  if (TRY(a)) {\n    return 1;\n  } else {\n    return 2;\n  }\n}\n}",
        None,
    ),
    ("anonymous namespace", "namespace {\nvoid f() {\n  while (TRY(a)) {\n    g();\n  }\n}\n}", None),
    ("class body", "struct S {\n  int f() const {\n    while (TRY(a)) {\n      g();\n    }\n  }\n};", None),
    (
        "class head with base and attribute",
        "class [[nodiscard]] S final : public B<int> {\n"
        "  void f() override {\n    if (TRY(a)) {\n      g();\n    }\n  }\n};",
        None,
    ),
    (
        "partial specialization",
        "template <class T>\nstruct S<T*> {\n  void f() {\n    if (TRY(a)) {\n      g();\n    }\n  }\n};",
        None,
    ),
    ("ref-qualified member", "struct S {\n  void f() && {\n    if (TRY(a)) {\n      g();\n    }\n  }\n};", None),
    ("extern C", 'extern "C" {\nvoid f() {\n  if (TRY(a)) {\n    g();\n  }\n}\n}', None),
    ("mem-initializer in extern C", 'extern "C" {\nS::S() : m_(/*!*/TRY(a)) {}\n}', MEMBER_INIT),
    ("mem-initializer in a namespace", "namespace a::b {\nS::S() : m_(/*!*/TRY(a)) {}\n}", MEMBER_INIT),
    ("mem-initializer in an anonymous namespace", "namespace {\nS::S() : m_(/*!*/TRY(a)) {}\n}", MEMBER_INIT),
    ("trailing return", "auto f() -> common::Result<int> {\n  if (TRY(a)) {\n    g();\n  }\n}", None),
    ("trailing decltype", "auto f() -> decltype(g()) {\n  if (TRY(a)) {\n    g();\n  }\n}", None),
    (
        "enum before a function",
        "enum class E : int { A, B };\nvoid f() {\n  if (TRY(a)) {\n    g();\n  }\n}",
        None,
    ),
    ("variable template", "template <class T>\nT v{/*!*/TRY(a)};", BRACED),
    (
        "first arm of an #if",
        "#if A\nvoid f(int n) {\n#elif B\nvoid f(long n) {\n#else\nvoid f() {\n#endif\n"
        "  return Foo{/*!*/TRY(a)};\n}",
        BRACED,
    ),
    (
        "nested #if",
        "void f() {\n#ifdef A\n#if B\n  g(\n#else\n  h(\n#endif\n"
        "#else\n#ifndef C\n  k(\n#else\n  m(\n#endif\n  n(\n#endif\n"
        "      {/*!*/TRY(a)});\n}",
        BRACED,
    ),
    ("test macro", "TEST(S, T) {\n  if (TRY(a)) {\n    g();\n  }\n}", None),
]


def marked_offsets(code):
    """The offsets of the TRY tokens that follow the mark."""
    out = []
    start = code.find(MARK)
    while start >= 0:
        out.append(start + len(MARK))
        start = code.find(MARK, start + 1)
    return out


def wrap(body):
    head = "common::Result<json> f(common::Result<int> a, common::Result<int> x, bool c) {\n"
    return head + body + "\n  return 0;\n}\n"


class Rules(unittest.TestCase):
    def check_cases(self, cases, make):
        for name, code, reason in cases:
            with self.subTest(name):
                src = make(code)
                expected = [(offset, reason) for offset in marked_offsets(src)]
                self.assertEqual(bool(expected), reason is not None, "a refused case marks its TRY")
                self.assertEqual(try_check.offences(src), expected)

    def test_function_bodies(self):
        self.check_cases(BODY_CASES, wrap)

    def test_files(self):
        self.check_cases(FILE_CASES, lambda code: code)

    def test_unpaired_brackets_are_reported(self):
        for name, src in [
            ("missing brace", "void f() {\n  if (c) {\n}\n"),
            ("stray parenthesis", "void f() {\n  g());\n}\n"),
            ("closed in an #if", "void f() {\n#if X\n}\n#endif\n}\n"),
            ("unterminated string", 'void f() {\n  g("x);\n}\n'),
        ]:
            with self.subTest(name):
                with self.assertRaises(try_check.ParseError):
                    try_check.offences(src)


class CommandLine(unittest.TestCase):
    def run_check(self, files, missing=()):
        with tempfile.TemporaryDirectory() as tmp:
            paths = [os.path.join(tmp, name) for name in missing]
            for name, text in files:
                path = os.path.join(tmp, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                paths.append(path)
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "try_check.py")
            p = subprocess.run([sys.executable, script, *paths], capture_output=True, text=True, check=False)
            return p.returncode, p.stdout.replace(tmp + os.sep, ""), p.stderr

    def test_each_offence_names_its_place_and_reason(self):
        bad = 'common::Result<json> f() {\n  auto s = "配置";\n  return json{{"k", TRY(x)}, {"l", c ? TRY(a) : 0}};\n}\n'
        code, out, err = self.run_check([("good.cpp", wrap("auto v = TRY(a);")), ("bad.cpp", bad)])
        self.assertEqual(code, 1)
        self.assertEqual(err, "")
        self.assertEqual(out, f"bad.cpp:3:21: {BRACED}\nbad.cpp:3:40: {CONDITIONAL}\n")

    def test_columns_count_bytes(self):
        code, out, _ = self.run_check([("wide.h", 'auto s = "配置"; auto v = Foo{TRY(a)};\n')])
        self.assertEqual(code, 1)
        self.assertEqual(out, f"wide.h:1:33: {BRACED}\n")

    def test_clean_files_pass_silently(self):
        code, out, err = self.run_check([("a.cpp", wrap("auto v = TRY(a);")), ("b.h", "int g();\n")])
        self.assertEqual((code, out, err), (0, "", ""))

    def test_a_file_that_cannot_be_read_fails(self):
        code, out, _ = self.run_check([("a.cpp", "int g();\n")], missing=["gone.cpp"])
        self.assertEqual(code, 1)
        self.assertEqual(out, "gone.cpp: cannot read: No such file or directory\n")

    def test_a_file_that_cannot_be_paired_fails(self):
        code, out, _ = self.run_check([("open.cpp", "void f() {\n  if (c) {\n}\n")])
        self.assertEqual(code, 1)
        self.assertEqual(out, "open.cpp:1:10: cannot check this file: unbalanced '{'\n")


if __name__ == "__main__":
    unittest.main()
