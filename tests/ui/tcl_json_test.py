"""The window scripts' JSON reader (json.tcl) against Python's json module.

Each case is one JSON text as the agent or a hand might write it; Python's
reading of it is the expectation, handed to tclsh as a typed description
(strings as the hex of their UTF-8, so no quoting stands between the two
sides). Texts that Python refuses, or that are not objects, must come out of
the reader as an empty dict. A surrogate escape without its other half is the
one deliberate difference: the reader makes it U+FFFD, as no UTF-8 can carry it.

Usage: python3 tcl_json_test.py path/to/json.tcl
"""

import json
import os
import random
import subprocess
import sys
import tempfile

DRIVER = r"""
source [lindex $argv 0]
fconfigure stdin -encoding utf-8 -translation lf
fconfigure stdout -translation lf

proc hex {s} { return [binary encode hex [encoding convertto utf-8 $s]] }

# Whether the reader's value v is what the description d says.
proc matches {v d} {
    lassign $d kind want
    switch -- $kind {
        s { return [expr {[hex $v] eq $want}] }
        n { return [expr {$v eq $want}] }
        a {
            if {[catch {llength $v} n] || $n != [llength $want]} { return 0 }
            foreach x $v w $want { if {![matches $x $w]} { return 0 } }
            return 1
        }
        o {
            if {[catch {dict size $v} n] || $n != [llength $want] / 2} { return 0 }
            foreach {k w} $want {
                set found 0
                dict for {key x} $v {
                    if {[hex $key] eq $k} { set found 1; if {![matches $x $w]} { return 0 } }
                }
                if {!$found} { return 0 }
            }
            return 1
        }
    }
    return 0
}

set n 0
while {[gets stdin line] >= 0} {
    if {[gets stdin want] < 0} break
    set m [jparse $line]
    if {$want eq "empty"} {
        set ok [expr {[dict size $m] == 0}]
    } else {
        set ok [matches $m [lindex $want 0]]
    }
    puts [expr {$ok ? "ok" : "FAIL $n [hex $line] => [hex $m]"}]
    incr n
}
"""


def unpaired_to_replacement(s):
    return "".join("\ufffd" if 0xD800 <= ord(c) < 0xE000 else c for c in s)


def describe(value, literal):
    """The typed description of a value read by Python; literal maps numbers to their text."""
    if isinstance(value, str):
        return "{s %s}" % unpaired_to_replacement(value).encode("utf-8").hex()
    if value is True:
        return "{n true}"
    if value is False:
        return "{n false}"
    if value is None:
        return "{n null}"
    if isinstance(value, (int, float)):
        return "{n %s}" % literal(value)
    if isinstance(value, list):
        return "{a {%s}}" % " ".join(describe(v, literal) for v in value)
    if isinstance(value, dict):
        parts = []
        for k, v in value.items():
            parts.append(unpaired_to_replacement(k).encode("utf-8").hex())
            parts.append(describe(v, literal))
        return "{o {%s}}" % " ".join(parts)
    raise TypeError(value)


def cases():
    texts = [
        "plain",
        "",
        "quote \" backslash \\ slash / tab \t line\nbreak \r bell \x07 nul \x00 del \x7f",
        "caf\u00e9 \u4e2d\u6587 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u2028 \u2029 \ufeff",
        "astral \U0001F600 \U0001D11E \U00010348 end",
        "<b>&amp;</b>",
    ]
    values = [
        {"t": "msg", "who": "Dana", "body": "Hello", "ts": "09:07"},
        # A number, true, false or null must not cost the line its other keys.
        {"n": 0, "m": -12.5e3, "x": "after the number"},
        {"big": 12345678901234567890, "neg": -1, "frac": 0.25, "e": 1e-7, "x": "y"},
        {"b": True, "c": False, "z": None, "x": "after the literals"},
        {"a": [1, "two", {"k": [True, None]}, []], "o": {}, "x": "nested"},
        {},
        {"text": texts},
    ]
    for t in texts:
        values.append({"t": "msg", "body": t, "who": t[:5]})
    rnd = random.Random(16)
    alphabet = ['"', "\\", "/", "\n", "\r", "\t", "\x00", "\x1f", "a", " ", "\u00e9", "\u0645", "\u4e2d",
                "\U0001F600", "\U0001F9D1", "\ufffd", "{", "}", "[", "]", ":", ","]
    for _ in range(200):
        s = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 30)))
        values.append({"t": "sys", "body": s, "n": rnd.randint(-10**6, 10**6)})

    out = []
    for v in values:
        for ascii_only in (True, False):
            line = json.dumps(v, ensure_ascii=ascii_only, separators=(",", ":"))
            out.append((line, describe(json.loads(line), lambda x: json.dumps(x))))
        spaced = json.dumps(v, ensure_ascii=False, separators=(" , ", " : "))
        out.append((" \t" + spaced + " \r", describe(json.loads(spaced), lambda x: json.dumps(x))))

    # Written by hand: escapes Python never writes, literals as written.
    by_hand = [
        r'{"s":"a\/b","u":"\u00e9\u4E2D","pair":"\ud83d\ude00","lone":"\ud800x","low":"\udc00","hi":"\uD834\uDD1E"}',
        r'{"n":1E+2,"m":-0,"k":0.5e-3,"x":"y"}',
        r'{"a":"1","a":"2"}',
        r'{"nested":{"deeper":{"deepest":[[],[[]],{}]}}}',
    ]
    for line in by_hand:
        value = json.loads(line, parse_float=lambda t: ("num", t), parse_int=lambda t: ("num", t))
        out.append((line, describe_literal(value)))

    # Not JSON objects: the reader gives an empty dict.
    bad = ['{"a":1', "[1,2]", '"text"', "null", "", "   ", '{"a":tru}', '{"a":truex}', '{"a":01}',
           '{"a":1.}', '{"a":-}', '{a:1}', '{"a":"\\x"}', '{"a":"b"} x', '{"a":"\\u12"}', '{"a" "b"}',
           '{"a":"b",}', '{"a":[1,]}', '{"a":"unterminated}', "}{", '{"a":1}}']
    for line in bad:
        try:
            v = json.loads(line)
            assert not isinstance(v, dict), line
        except ValueError:
            pass
        out.append((line, "empty"))
    return out


def describe_literal(value):
    """As describe, for values read with numbers kept as ("num", text)."""
    if isinstance(value, tuple):
        return "{n %s}" % value[1]
    if isinstance(value, list):
        return "{a {%s}}" % " ".join(describe_literal(v) for v in value)
    if isinstance(value, dict):
        parts = []
        for k, v in value.items():
            parts.append(unpaired_to_replacement(k).encode("utf-8").hex())
            parts.append(describe_literal(v))
        return "{o {%s}}" % " ".join(parts)
    return describe(value, str)


def main():
    json_tcl = sys.argv[1]
    all_cases = cases()
    data = "".join(line + "\n" + want + "\n" for line, want in all_cases)
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as f:
        f.write(DRIVER)
        driver = f.name
    try:
        run = subprocess.run(["tclsh", driver, json_tcl], input=data.encode("utf-8"), capture_output=True)
    finally:
        os.unlink(driver)
    results = run.stdout.decode("utf-8", "replace").splitlines()
    failed = [r for r in results if r != "ok"]
    if run.returncode != 0 or len(results) != len(all_cases):
        print(run.stderr.decode("utf-8", "replace"))
        print("tclsh answered %d of %d cases" % (len(results), len(all_cases)))
        failed.append("incomplete")
    for r in failed[:20]:
        print(r)
    passed = len(results) - len([r for r in results if r != "ok"])
    print("%d passed, %d failed" % (passed, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
