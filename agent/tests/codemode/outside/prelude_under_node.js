// Runs the prelude's case table under Node, a second engine, with a
// JavaScript bridge and the same synchronous host as the C++ test, and
// checks that each case gives the expected message stream there too.
// Node has String.prototype.toWellFormed, so the prelude's native path runs
// here while QuickJS 2021-03-27 takes the regular-expression fallback; the
// last check runs both paths over random surrogate-laden strings.
//
//   node prelude_under_node.js <codemode-prelude.js> <prelude_cases.json>
"use strict";

const fs = require("fs");
const vm = require("vm");

const [preludePath, casesPath] = process.argv.slice(2);
const preludeText = fs.readFileSync(preludePath, "utf8");
const cases = JSON.parse(fs.readFileSync(casesPath, "utf8"));

const LIMITS = JSON.stringify({ storeValueChars: 262144, storeTotalChars: 1048576 });

function failedLine(errorJson) {
  let error;
  try {
    error = JSON.parse(errorJson);
  } catch (e) {
    return "failed (not a JSON object) " + errorJson;
  }
  const name = typeof error.name === "string" ? error.name : "";
  const message = typeof error.message === "string" ? error.message : "";
  return "failed " + (name === "" ? "" : name + ": ") + message;
}

function expandedStore(testCase) {
  const store = {};
  for (const [key, value] of Object.entries(testCase.store || {})) store[key] = expand(value);
  return store;
}

function answersFor(testCase, id, name, args) {
  const answer = testCase.answers && testCase.answers[name];
  if (!answer) return [{ id, ok: true, payload: args === undefined ? null : args }];
  const replies = [];
  if (answer.stray !== undefined) replies.push({ id: answer.stray, ok: true, payload: "0" });
  for (let i = 0; i < (answer.repeat || 1); i++) replies.push({ id, ok: answer.ok, payload: answer.payload });
  return replies;
}

// Drives one case as the script thread does: run the script, then, whenever
// no job is left, ask stalled() and settle one reply.
async function runCase(testCase, context, prelude) {
  const lines = [];
  const replies = [];
  let reported = false;
  const problems = [];
  const bridge = function (kind, id, text, extra) {
    if (arguments.length < 3 || typeof kind !== "string" || typeof id !== "number" || typeof text !== "string" ||
        (arguments.length > 3 && typeof extra !== "string")) {
      throw new TypeError("bridge(kind: string, id: number, text: string, extra?: string)");
    }
    for (const part of [text, extra]) {
      if (typeof part === "string" && !part.isWellFormed()) problems.push(kind + " sent a lone surrogate");
    }
    const suffix = extra === undefined ? "" : " " + extra;
    switch (kind) {
      case "call":
      case "global":
        lines.push(kind + " " + id + " " + text + suffix);
        replies.push(...answersFor(testCase, id, text, extra));
        break;
      case "text":
        lines.push("text " + text);
        break;
      case "image":
        lines.push("image " + text);
        break;
      case "done":
        reported = true;
        lines.push("done " + text + suffix);
        break;
      case "failed":
        reported = true;
        lines.push(failedLine(text));
        break;
    }
  };
  const tools = (testCase.tools || []).map(([name, jsName, description]) => ({ name, jsName, description }));
  const globals = (testCase.globals || []).map(([name, spread]) => ({ name, spread }));
  const api = prelude(bridge, JSON.stringify(tools), JSON.stringify(globals), JSON.stringify(expandedStore(testCase)), LIMITS);
  let fn;
  try {
    fn = vm.runInContext("(async (tools, console) => {" + testCase.script + "\n})", context, { filename: "codemode.js" });
  } catch (e) {
    lines.push("failed " + e.name + ": " + e.message);
    return { lines, problems };
  }
  api.run(fn);
  for (;;) {
    await new Promise((resolve) => setImmediate(resolve));  // every job has run
    if (reported) break;
    const state = api.stalled();
    if (reported) break;
    if (state !== "waiting") {
      lines.push("vmerror the script ended without reporting its result");
      break;
    }
    const reply = replies.shift();
    if (!reply) break;
    api.settle(reply.id, reply.ok, reply.payload !== null, reply.payload === null ? "" : reply.payload);
  }
  return { lines, problems };
}

// "${repeat:c:n}" stands for n times the character c.
function expand(text) {
  return text.replace(/\$\{repeat:(.):(\d+)\}/g, (all, c, n) => c.repeat(Number(n)));
}

function matches(line, expected) {
  if (expected.endsWith("*")) return line.startsWith(expand(expected.slice(0, -1)));
  return line === expand(expected);
}

function newPrelude() {
  const context = vm.createContext({});
  const prelude = vm.runInContext(preludeText, context, { filename: "codemode-prelude.js" });
  return { context, prelude };
}

// The native and the fallback path of the prelude's well-formed texts agree:
// the same prelude with toWellFormed removed before it runs.
async function checkWellFormedPaths() {
  const sample = [];
  let seed = 12345;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pieces = ["a", "\ud800", "\udbff", "\udc00", "\udfff", "\ud83d\ude00", "é", "\n", "x\ud800\udc00"];
  for (let i = 0; i < 300; i++) {
    let text = "";
    const length = Math.floor(random() * 12);
    for (let j = 0; j < length; j++) text += pieces[Math.floor(random() * pieces.length)];
    sample.push(text);
  }
  const script = "for (const s of " + JSON.stringify(sample) + ") console.log(s);";
  const run = async (withoutNative) => {
    const { context, prelude } = newPrelude();
    if (withoutNative) vm.runInContext("delete String.prototype.toWellFormed", context);
    const fresh = withoutNative ? vm.runInContext(preludeText, context, { filename: "codemode-prelude.js" }) : prelude;
    return (await runCase({ script }, context, fresh)).lines;
  };
  const native = await run(false);
  const fallback = await run(true);
  const same = JSON.stringify(native) === JSON.stringify(fallback);
  const expected = sample.map((s) => "text " + s.toWellFormed()).concat(["done []"]);
  return same && JSON.stringify(native) === JSON.stringify(expected);
}

(async () => {
  let failures = 0;
  for (const testCase of cases) {
    const { context, prelude } = newPrelude();
    const { lines, problems } = await runCase(testCase, context, prelude);
    const expected = testCase.expect;
    const same = lines.length === expected.length && lines.every((line, i) => matches(line, expected[i]));
    if (!same || problems.length > 0) {
      failures++;
      console.error("FAIL " + testCase.name + ": got\n  " + lines.map((l) => l.slice(0, 300)).join("\n  ") +
                    (problems.length ? "\n  " + problems.join("\n  ") : ""));
    }
  }
  if (!(await checkWellFormedPaths())) {
    failures++;
    console.error("FAIL the native and the fallback well-formed paths differ");
  }
  console.log(cases.length + 1 - failures + " passed, " + failures + " failed");
  process.exit(failures === 0 ? 0 : 1);
})();
