// The analysis script run by analyze_python_sources. It reads {"files": [{"path", "source"}]} on standard
// input (or file paths as arguments) and prints one JSON object {"files": [...]} on standard output. Asked
// {"question": "imports", "paths": [...]}, it reads each file itself and answers only its imported modules.
#include <string>

#include "pipeline/modules/build/python_source.h"

namespace pipeline::modules::build {

// The literal is built once, on the first call, and later calls return a reference to the same
// string. Its JSON keys are a contract with read_def, analyze_python_sources and python_imports: a
// key renamed on one side only would mostly be read as absent, without an error. The script
// answers files in the order it was given them, which those callers rely on to match entries by
// position. A file that does not parse becomes a syntax_error entry instead of ending the run, so
// the other files of the call still get their answers.
const std::string& python_source_script() {
    // The PY delimiter lets the script hold quotes and parentheses freely; only the closing
    // sequence with that delimiter may not occur in it. Being raw, the literal also keeps the
    // backslashes at line ends, which Python needs as line continuations. Top-level statements
    // must stay at column zero, since indentation is passed on as written. In the script, visit
    // records a node before its children, so a class precedes its methods in defs. For imports,
    // "import a.b, c" gives a.b and c, "from .a import b" gives a, and "from . import x" gives
    // nothing because its module is None.
    static const std::string script = R"PY(
import ast, json, sys

def src(text, node):
    if node is None:
        return None
    try:
        seg = ast.get_source_segment(text, node)
    except Exception:
        seg = None
    return seg if seg is not None else ast.unparse(node)

def opens_with_string(body):
    return bool(body) and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant) \
        and isinstance(body[0].value.value, str)

def imports_of(tree):
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.extend(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module:
            names.append(node.module)
    return names

def parse_only_imports(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            tree = ast.parse(f.read(), filename=path)
    except (OSError, SyntaxError, ValueError, RecursionError, MemoryError) as e:
        return {"path": path, "syntax_error": {"line": getattr(e, "lineno", 0) or 0, "message": str(e)}}
    return {"path": path, "imports": imports_of(tree)}

def describe(path, text):
    out = {"path": path}
    try:
        tree = ast.parse(text, filename=path)
    except SyntaxError as e:
        out["syntax_error"] = {"line": e.lineno or 0, "message": e.msg or str(e)}
        return out
    except (ValueError, RecursionError, MemoryError) as e:
        out["syntax_error"] = {"line": 0, "message": str(e)}
        return out
    defs, excepts = [], []
    def visit(node):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            a = node.args
            defs.append({"kind": type(node).__name__, "name": node.name, "line": node.lineno,
                         "returns": src(text, node.returns),
                         "params": [{"name": p.arg, "annotation": src(text, p.annotation)}
                                    for p in a.posonlyargs + a.args],
                         "opens_with_string": opens_with_string(node.body),
                         "docstring": ast.get_docstring(node)})
        elif isinstance(node, ast.ClassDef):
            fields = []
            for st in node.body:
                if isinstance(st, ast.AnnAssign) and isinstance(st.target, ast.Name):
                    is_call = isinstance(st.value, ast.Call)
                    field = {"name": st.target.id, "annotation": src(text, st.annotation),
                             "default_call": src(text, st.value.func) if is_call else None,
                             "has_default": st.value is not None}
                    if is_call:
                        field["ellipsis_arg"] = any(isinstance(a, ast.Constant) and a.value is Ellipsis
                                                    for a in st.value.args)
                        for kw in st.value.keywords:
                            if kw.arg == "description" and isinstance(kw.value, ast.Constant) \
                                    and isinstance(kw.value.value, str):
                                field["description"] = kw.value.value
                    fields.append(field)
            defs.append({"kind": "ClassDef", "name": node.name, "line": node.lineno,
                         "bases": [src(text, b) for b in node.bases], "fields": fields,
                         "opens_with_string": opens_with_string(node.body),
                         "docstring": ast.get_docstring(node)})
        elif isinstance(node, ast.ExceptHandler) and node.type is None:
            excepts.append(node.lineno)
        for child in ast.iter_child_nodes(node):
            visit(child)
    sys.setrecursionlimit(10000)
    visit(tree)
    out["defs"] = defs
    out["bare_excepts"] = excepts
    out["module_docstring"] = ast.get_docstring(tree)
    out["imports"] = imports_of(tree)
    return out

def main():
    if len(sys.argv) > 1:
        items = []
        for p in sys.argv[1:]:
            with open(p, encoding="utf-8", errors="replace") as f:
                items.append({"path": p, "source": f.read()})
    else:
        request = json.loads(sys.stdin.buffer.read().decode("utf-8", "replace"))
        if request.get("question") == "imports":
            json.dump({"files": [parse_only_imports(p) for p in request["paths"]]}, sys.stdout)
            return
        items = request["files"]
    json.dump({"files": [describe(i["path"], i["source"]) for i in items]}, sys.stdout)

main()
)PY";
    // The reference stays valid after the call because the string is static, and being const it
    // cannot be altered by one caller for the next.
    return script;
}

}  // namespace pipeline::modules::build
