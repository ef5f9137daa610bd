"""Calls a hostile or careless page can make: every one settles, and none ends
the program. A lone surrogate (half of a broken emoji) in any text of a call,
and a payload nested far deeper than any interface writes, are answered."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq  # noqa: E402

# The page waits this long for an answer before it calls the call lost: far
# longer than any of these takes, short enough to keep a lost call cheap.
SETTLE_BUDGET_MS = 8000

SETTLED = """
const settled = (promise) =>
  Promise.race([
    promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve("pending"), %d)),
  ]);
""" % SETTLE_BUDGET_MS


def still_answers(app):
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "a later call")
    check(app.process.poll() is None, f"the program ended with code {app.process.returncode}")


def case_lone_surrogates_settle(app):
    app.wait_for_page("main")
    outcome = app.eval(
        "main",
        SETTLED
        + """
const core = window.__DESKTOP_SHELL__.core;
const received = [];
await window.__DESKTOP_SHELL__.event.listen("e2e-surrogate", (event) => received.push(event.payload));
const [url, name, emitted] = await Promise.all([
  settled(core.invoke("open_external_url", { url: "\\ud800" })),
  settled(core.invoke("x\\udc00", {})),
  settled(window.__DESKTOP_SHELL__.event.emit("e2e-surrogate", "\\ud800x")),
]);
for (let i = 0; i < 200 && received.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
return { url, name, emitted, received };
""",
    )
    check(outcome["url"] != "pending", "open_external_url with a lone surrogate never settled")
    check(not outcome["url"]["ok"], f"a URL of one broken character was opened: {outcome['url']}")
    check_eq(outcome["name"], {"ok": False, "error": "Command x\ufffd not found"}, "a command name with a lone surrogate")
    check_eq(outcome["emitted"], {"ok": True, "value": None}, "an emit whose payload holds a lone surrogate")
    check_eq(outcome["received"], ["\ufffdx"], "the payload the page's listener received")
    still_answers(app)


# The page's interface writes every call with JSON.stringify; a page that
# replaces it hands the bridge any text it likes.
DEEP = 100000


def case_deeply_nested_calls_are_answered(app):
    app.wait_for_page("main")
    outcome = app.eval(
        "main",
        SETTLED
        + """
const depth = %d;
const deep = "[".repeat(depth) + "]".repeat(depth);
const original = JSON.stringify;
const call = (command, text) => {
  const args = {};
  JSON.stringify = (value, ...rest) => (value === args ? text : original(value, ...rest));
  try { return settled(window.__DESKTOP_SHELL__.core.invoke(command, args)); } finally { JSON.stringify = original; }
};
const [emitted, command, unknown] = await Promise.all([
  call("plugin:event|emit", '{"event":"e2e-deep","payload":' + deep + "}"),
  call("open_external_url", '{"url":' + deep + "}"),
  call("x", '{"a":' + deep + "}"),
]);
return { emitted, command, unknown };
"""
        % DEEP,
    )
    for what, answer in outcome.items():
        check(answer != "pending", f"the deeply nested call ({what}) never settled")
        check(not answer["ok"] and "invalid args" in answer["error"], f"deeply nested call ({what}): {answer}")
    still_answers(app)


def case_an_unreadable_call_is_refused_by_its_id(app):
    app.wait_for_page("main")
    outcome = app.eval(
        "main",
        SETTLED
        + """
const original = JSON.stringify;
const args = {};
JSON.stringify = (value, ...rest) => (value === args ? '{"url": nonsense' : original(value, ...rest));
try {
  return await settled(window.__DESKTOP_SHELL__.core.invoke("open_external_url", args));
} finally {
  JSON.stringify = original;
}
""",
    )
    check(outcome != "pending", "a call whose arguments are not JSON never settled")
    check(not outcome["ok"], f"an unreadable call was run: {outcome}")
    check(outcome["error"].startswith("invalid args `"), f"refusal text: {json.dumps(outcome)}")
    still_answers(app)
