#!/usr/bin/env python3
"""Checks that the wrapper SWIG generated from kaltrion.i still has what the
binding's macros (the header section of kaltrion.i) rename and rely on:

- every upcall of a director method calls PyObject_CallMethodObjArgs on
  swig_get_self() with a NULL-ended argument list, once, inside the director
  method (where `this` is the director), and no director method reaches Python
  another way: the macro turns these calls into kaltrionUpcall, the gate that
  refuses upcalls to dropped objects and lends blocks;
- the director methods take the path without SWIG's method cache
  (SWIG_PYTHON_DIRECTOR_NO_VTABLE is defined before SWIG's director code reads
  it): the cached path calls Python without the gate;
- every overload dispatcher fails through SWIG_Python_RaiseOrModifyTypeError,
  which the binding turns into NotImplementedError;
- the module is made by one PyModule_Create, where the binding orders the
  method table;
- SWIG's own lock release (SWIG_PYTHON_THREAD_BEGIN_ALLOW, made empty) is left
  only in the disown wrappers: every other wrapper releases the lock itself;
- every director method takes the lock through SWIG_PYTHON_THREAD_BEGIN_BLOCK,
  which the binding turns into KaltrionPyBlock (a thread that the finalising
  interpreter ends there parks instead of unwinding through the library).

Usage: check_wrapper.py WRAPPER [STAMP]. Exit status 0 and STAMP written when
all holds; 1 with one line per fault otherwise."""
import re
import sys

GATE = "PyObject_CallMethodObjArgs"
OTHER_CALLS = re.compile(r"\b(PyObject_Call\w*|PyObject_Vectorcall\w*|PyEval_CallObject\w*|swig_get_method)\s*\(")
GATED = re.compile(r"\bPyObject_CallMethodObjArgs\s*\(\s*swig_get_self\(\)\s*,\s*\(PyObject \*\)\s*swig_method_name\b"
                   r"[^;]*,\s*NULL\s*\)\s*;")
OVERLOAD_TEXT = "Wrong number or type of arguments for overloaded function"
VTABLE_BRANCH = re.compile(r"^#if defined\(SWIG_PYTHON_DIRECTOR_VTABLE\)\n.*?^#else\n(.*?)^#endif\n", re.S | re.M)


def functions(text):
    """(header, body) of each function defined at column 0: a header line that
    ends with "{" and the lines up to the "}" at column 0."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line and not line[0].isspace() and not line.startswith(("#", "/", "}", "{")) \
                and "(" in line and line.rstrip().endswith("{"):
            j = i + 1
            while j < len(lines) and lines[j] != "}":
                j += 1
            yield line, "\n".join(lines[i + 1:j]) + "\n"
            i = j
        i += 1


def check(text):
    faults = []
    macro = text.find("#define %s(" % GATE)
    if macro < 0:
        return ["the binding's upcall macro is not in the wrapper"]
    begin = text.find("#define SWIG_PYTHON_DIRECTOR_NO_VTABLE")
    reads = text.find("#ifndef SWIG_PYTHON_DIRECTOR_NO_VTABLE")
    if begin < 0 or reads < 0 or begin > reads or "#undef SWIG_PYTHON_DIRECTOR_NO_VTABLE" in text \
            or re.search(r"^\s*#\s*define\s+SWIG_PYTHON_DIRECTOR_VTABLE\b", text[:reads], re.M):
        faults.append("SWIG_PYTHON_DIRECTOR_NO_VTABLE is not in force when SWIG's director code reads it")
    after = text[macro:]
    block = re.search(r"^#define SWIG_PYTHON_THREAD_BEGIN_BLOCK KaltrionPyBlock\b", after, re.M)
    if not block or re.search(r"^\s*#\s*(define|undef)\s+SWIG_PYTHON_THREAD_BEGIN_BLOCK\b", after[block.end():], re.M):
        faults.append("SWIG_PYTHON_THREAD_BEGIN_BLOCK is not KaltrionPyBlock in the director methods")

    directors = 0
    dispatchers = 0
    for header, body in functions(after):
        name = re.search(r"([\w:~]+)\s*\(", header)
        name = name.group(1) if name else header
        if "SwigDirector_" in name and "::" in name:
            cls, _, method = name.rpartition("::")
            if method.startswith("~") or method.startswith("SwigDirector_") or method.endswith("SwigPublic") \
                    or method.startswith("swig_"):
                if GATE in body:
                    faults.append("%s: an upcall where none is expected" % name)
                continue
            directors += 1
            # The path the binding compiles: the one without SWIG's method cache.
            paths = VTABLE_BRANCH.findall(body)
            if len(paths) != 1:
                faults.append("%s: not the two upcall paths of SWIG's director methods" % name)
                continue
            rest = VTABLE_BRANCH.sub(lambda m: m.group(1), body)
            if not re.search(r"^\s*SWIG_PYTHON_THREAD_BEGIN_BLOCK\s*;", rest, re.M) or "PyGILState_Ensure" in rest:
                faults.append("%s: does not take the lock through SWIG_PYTHON_THREAD_BEGIN_BLOCK" % name)
            if len(GATED.findall(rest)) != 1 or rest.count(GATE) != 1:
                faults.append("%s: not one upcall through %s(swig_get_self(), ..., NULL)" % (name, GATE))
            other = OTHER_CALLS.findall(rest.replace(GATE, ""))
            if other:
                faults.append("%s: reaches Python past the gate (%s)" % (name, ", ".join(sorted(set(other)))))
        else:
            if GATE in body:
                faults.append("%s: uses %s outside a director method" % (name, GATE))
            if OVERLOAD_TEXT in body:
                dispatchers += 1
                if not re.search(r"\bSWIG_Python_RaiseOrModifyTypeError\s*\(\s*\"" + OVERLOAD_TEXT, body):
                    faults.append("%s: an overload dispatcher that does not fail through "
                                  "SWIG_Python_RaiseOrModifyTypeError" % name)
            if re.search(r"\bSWIG_PYTHON_THREAD_BEGIN_ALLOW\s*;", body) and not name.startswith("_wrap_disown_"):
                faults.append("%s: relies on SWIG's lock release, which the binding makes empty" % name)
    if directors == 0:
        faults.append("no director method found")
    if dispatchers == 0:
        faults.append("no overload dispatcher found")
    if len(re.findall(r"\bPyModule_Create\s*\(\s*&SWIG_module\s*\)", after)) != 1:
        faults.append("the module is not made by one PyModule_Create(&SWIG_module)")
    return faults


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="surrogateescape") as f:
        faults = check(f.read())
    for fault in faults:
        print("%s: %s" % (argv[1], fault), file=sys.stderr)
    if faults:
        return 1
    if len(argv) == 3:
        with open(argv[2], "w") as f:
            f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
