#!/usr/bin/env python3
"""Writes the math evaluator's table of cases: generated arithmetic expressions with values computed by
python3's own integer and float arithmetic, which follows the evaluator's rules (exact integers until a
true division, floor division and a remainder that takes the divisor's sign, right-associative **).

Usage: scripts/make_eval_cases.py > pipeline/brain/v3/math_engine_eval_cases.tsv

Each line is "expression<TAB>expected", expected being "int:<digits>", "float:<repr>" or "none" (the
evaluator must refuse). The seed is fixed, so the table only changes when this script does."""

import math
import warnings
import random
import sys

MAX_INT_DIGITS = 4000
MAX_CHARS = 200


def literal(rng):
    kind = rng.random()
    if kind < 0.55:
        return str(rng.choice([0, 1, 2, 3, 5, 7, 9, 10, 12, 25, 99, 100, 255, 1000, 12345, 99999999999]))
    if kind < 0.75:
        return str(rng.randint(0, 999))
    whole = rng.choice(["0", "1", "2", "3", "7", "10", "12", "99", ""])
    frac = rng.choice(["5", "25", "1", "75", "125", "3333", "0", ""])
    text = whole + "." + frac
    return text if text != "." else "0.5"


def expression(rng, depth=0):
    if depth >= 3 or rng.random() < 0.3:
        return literal(rng)
    shape = rng.random()
    if shape < 0.12:
        return rng.choice(["-", "+", "- "]) + expression(rng, depth + 1)
    if shape < 0.25:
        return "(" + expression(rng, depth + 1) + ")"
    op = rng.choice(["+", "-", "*", "/", "//", "%", "+", "-", "*", "**"])
    left = expression(rng, depth + 1)
    if op == "**":
        right = rng.choice(["0", "1", "2", "3", "-1", "-2", "0.5", "(1/2)", "2.0", "(-1)"])
        if "**" in left:
            left = "(" + left + ")"  # keeps chained powers from growing past what a table can hold
    else:
        right = expression(rng, depth + 1)
    gap = rng.choice(["", " ", "  "])
    return left + gap + op + gap + right


def too_big(v):
    return isinstance(v, int) and len(str(abs(v))) > MAX_INT_DIGITS


def kept(expr):
    """The evaluator first drops every character that cannot be part of arithmetic."""
    return "".join(c for c in expr if c.isdigit() or c.isspace() or c in "+-*/().%^")


# Past the integer size bound by far: python would work for hours to show it, the evaluator refuses.
BEYOND_BOUND = {"9**9**9"}


def expected(expr):
    if expr in BEYOND_BOUND:
        return "none"
    text = kept(expr)
    if not text:
        return "none"
    text = text.replace("^", "**")
    if len(text) > MAX_CHARS:
        return "none"
    try:
        code = compile(text, "<case>", "eval")
        # Only literals and operators: no names can appear in the generated texts.
        if code.co_names:
            return "none"
        v = eval(code, {"__builtins__": {}}, {})
    except (SyntaxError, TypeError, ZeroDivisionError, OverflowError, ValueError):
        return "none"
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return "none"  # tuples, complex results
    if isinstance(v, float) and not math.isfinite(v):
        return "none"
    if too_big(v):
        return "none"
    return ("int:" + str(v)) if isinstance(v, int) else ("float:" + repr(v))


FIXED = [
    "2**3**2", "-2**2", "(-2)**2", "2**-1", "-2**-2", "7//2", "-7//2", "7//-2", "-7%3", "7%-3", "-7.5%2",
    "7.5//-2", "5%0", "5//0", "5/0", "5.0/0", "0**-1", "0.0**-1", "0**0", "(-8)**(1/3)", "(-8)**0.5",
    "08", "00", "00+1", "007", "08.5", "0.5", ".5", "5.", "1.2.3", "1..2", "1 2", "(1)(2)", "()", "",
    "3 ^ 4", "2^10", "1+", "*2", "((1+2)*3", "(1+2))", "--1", "+-+1", "1-+-1",
    "12345678901 * 98765432109", "3**100", "2**64", "-(2**63)", "10**3999", "10**4000", "9**9**9",
    "10**309*1.0", "10**309/3", "10**308/3", "10**400//7", "(10**309)+0.5", "10.0**400", "10**-400",
    "1e5", "2 x 3", "๑+๑", "1+๑", "3 + abs(2)", "1/3", "2/3", "0.1+0.2", "1/7*7", "100/3", "2**0.5", "4**0.5", "1.5**2", "(1+2j)",
    "99999999999999999999/3", "99999999999999999999//3", "2**53+1.0", "2**53+1", "(2**53+1)/1",
    "1/(2**60)", "(3**40)/(7**20)", "-(3**40)/(7**20)",
    "1" * 200, "1" * 201, "1+" * 99 + "1", "1+" * 100 + "1",
]


def main():
    warnings.simplefilter("ignore")
    rng = random.Random(20261215)
    seen = set()
    cases = []
    for expr in FIXED:
        cases.append(expr)
        seen.add(expr)
    while len(cases) < 400:
        expr = expression(rng)
        if expr in seen:
            continue
        seen.add(expr)
        cases.append(expr)
    out = sys.stdout
    for expr in cases:
        out.write(expr + "\t" + expected(expr) + "\n")


if __name__ == "__main__":
    main()
