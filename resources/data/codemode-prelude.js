// The codemode prelude: everything a script sees of the outside, built on the
// one host function `bridge(kind, id, text, extra?)`. The host evaluates this
// text as a global script and calls the function it yields with the bridge
// and four JSON texts; the object it returns (settle, run, stalled) is how
// the host drives the script.
//
// The built-ins used here are captured before the script runs, and the
// prelude's own state lives in objects without a prototype, so a script that
// patches Promise, JSON or a prototype cannot hide a pending call or bend
// what crosses the bridge. Every text that crosses is made well-formed first.
(function (bridge, toolsJson, globalsJson, storeJson, limitsJson) {
  "use strict";

  const global = globalThis;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const apply = Reflect.apply;
  const create = Object.create;
  const keys = Object.keys;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const toWellFormed = String.prototype.toWellFormed;
  const replace = String.prototype.replace;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;
  const RangeErrorCtor = RangeError;
  // Beyond the list above, the few helpers the prelude calls on texts.
  const StringCtor = String;
  const ProxyCtor = Proxy;
  const isArray = Array.isArray;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const toLowerCase = String.prototype.toLowerCase;
  const regexpExec = RegExp.prototype.exec;
  const symbolReplace = Symbol.replace;
  const regexpReplace = RegExp.prototype[Symbol.replace];

  // A regular expression whose replace() reads only its own, fixed
  // properties, so patching RegExp.prototype cannot change it.
  function sealedRegExp(expression) {
    const fixed = { writable: false, enumerable: false, configurable: false };
    fixed.value = regexpExec;
    defineProperty(expression, "exec", fixed);
    fixed.value = expression.global;
    defineProperty(expression, "global", fixed);
    fixed.value = expression.unicode;
    defineProperty(expression, "unicode", fixed);
    fixed.value = expression.flags;
    defineProperty(expression, "flags", fixed);
    fixed.value = regexpReplace;
    defineProperty(expression, symbolReplace, fixed);
    return expression;
  }

  const LONE_SURROGATE = sealedRegExp(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g);
  const WHITE_SPACE = sealedRegExp(/\s+/g);

  // Each lone surrogate becomes U+FFFD.
  function wellFormed(text) {
    if (toWellFormed !== undefined) return apply(toWellFormed, text, []);
    return apply(replace, text, [LONE_SURROGATE, "\uFFFD"]);
  }

  // JSON.stringify's replacer: every string value and every key well-formed
  // (an escaped lone surrogate in a key would make the JSON unreadable).
  function wellFormedReplacer(key, value) {
    if (typeof value === "string") return wellFormed(value);
    if (value !== null && typeof value === "object" && !isArray(value)) {
      const names = keys(value);
      for (let i = 0; i < names.length; i++) {
        if (wellFormed(names[i]) !== names[i]) {
          const copy = {};
          for (let j = 0; j < names.length; j++) copy[wellFormed(names[j])] = value[names[j]];
          return copy;
        }
      }
    }
    return value;
  }

  function toJson(value) {
    return stringify(value, wellFormedReplacer);
  }

  // The error text: "{name}: {message}" (the name alone for an empty
  // message), then the stack's lines without blank ones and without the
  // prelude's own frames.
  function errorText(error) {
    const name = error.name === undefined ? "Error" : StringCtor(error.name);
    const message = error.message === undefined ? "" : StringCtor(error.message);
    let text = message === "" ? name : name + ": " + message;
    const stack = error.stack;
    if (typeof stack === "string") {
      let start = 0;
      while (start <= stack.length) {
        let end = apply(indexOf, stack, ["\n", start]);
        if (end < 0) end = stack.length;
        const line = apply(slice, stack, [start, end]);
        if (apply(replace, line, [WHITE_SPACE, ""]) !== "" && apply(indexOf, line, ["codemode-prelude.js"]) < 0) {
          text += "\n" + line;
        }
        start = end + 1;
      }
    }
    return text;
  }

  // How console and the error JSON show a value.
  function format(value) {
    if (typeof value === "string") return value;
    if (value instanceof ErrorCtor) return errorText(value);
    let json;
    try {
      json = toJson(value);
    } catch (error) {
      return StringCtor(value);
    }
    return json === undefined ? StringCtor(value) : json;
  }

  function record(fields) {
    const object = create(null);
    const names = keys(fields);
    for (let i = 0; i < names.length; i++) object[names[i]] = fields[names[i]];
    return object;
  }

  const limits = parse(limitsJson);
  const pending = create(null);
  let pendingCount = 0;
  let nextId = 1;
  let finished = false;
  const EXIT = freeze(create(null));

  const STALLED =
    "The script is waiting on a promise that can never settle: no tool call is pending, and timers do not exist here.";

  function send(kind, id, text, extra) {
    if (extra === undefined) bridge(kind, id, wellFormed(text));
    else bridge(kind, id, wellFormed(text), extra);
  }

  function report(kind, text, extra) {
    if (finished) return;
    finished = true;
    send(kind, 0, text, extra);
  }

  function errorJson(thrown) {
    try {
      if (thrown === null) {
        return toJson(record({ name: "InternalError", message: "out of memory (or the script threw null)" }));
      }
      if (thrown === EXIT) return toJson(record({ message: "exit" }));
      if (thrown instanceof ErrorCtor) {
        const name = thrown.name === undefined ? "Error" : StringCtor(thrown.name);
        const message = thrown.message === undefined ? "" : StringCtor(thrown.message);
        return toJson(record({ name: name, message: message, stack: errorText(thrown) }));
      }
      return toJson(record({ message: format(thrown) }));
    } catch (error) {
      return toJson(record({ message: "The script threw something that cannot be shown" }));
    }
  }

  function reportFailure(thrown) {
    if (finished) return;
    report("failed", errorJson(thrown));
  }

  // ---- the store ------------------------------------------------------------

  const stored = create(null);
  let storedChars = 0;
  const writes = create(null);
  {
    const initial = parse(storeJson);
    const names = keys(initial);
    for (let i = 0; i < names.length; i++) {
      stored[names[i]] = initial[names[i]];
      storedChars += names[i].length + initial[names[i]].length;
    }
  }

  // [["key","json"],["deleted"]], built from strings only.
  function writesText() {
    const names = keys(writes);
    let text = "[";
    for (let i = 0; i < names.length; i++) {
      const value = writes[names[i]];
      if (i > 0) text += ",";
      text += "[" + stringify(names[i]);
      if (value !== null) text += "," + stringify(value);
      text += "]";
    }
    return text + "]";
  }

  function store(key, value) {
    if (typeof key !== "string") throw new TypeErrorCtor("store() key must be a string");
    key = wellFormed(key);
    const previous = key in stored ? key.length + stored[key].length : 0;
    if (value === undefined) {
      delete stored[key];
      storedChars -= previous;
      writes[key] = null;
      return;
    }
    let json;
    try {
      json = toJson(value);
    } catch (error) {
      throw new TypeErrorCtor("store(" + stringify(key) + ") value is not JSON-serializable: " + format(error));
    }
    if (json === undefined) throw new TypeErrorCtor("store(" + stringify(key) + ") value is not JSON-serializable");
    if (json.length > limits.storeValueChars) {
      throw new RangeErrorCtor(
        "store(" + stringify(key) + ") value exceeds " + limits.storeValueChars + " characters of JSON");
    }
    const next = storedChars - previous + key.length + json.length;
    if (next > limits.storeTotalChars) {
      throw new RangeErrorCtor("store is full: stored values would exceed " + limits.storeTotalChars + " characters of JSON");
    }
    stored[key] = json;
    storedChars = next;
    writes[key] = json;
  }

  function load(key) {
    if (typeof key !== "string") throw new TypeErrorCtor("load() key must be a string");
    key = wellFormed(key);
    if (!(key in stored)) return undefined;
    return parse(stored[key]);
  }

  // ---- output ---------------------------------------------------------------

  function text(value) {
    let shown;
    try {
      if (value === null || (typeof value !== "object" && typeof value !== "function")) {
        shown = StringCtor(value);
      } else {
        const json = toJson(value);
        shown = json === undefined ? StringCtor(value) : json;
      }
    } catch (error) {
      throw new TypeErrorCtor(error instanceof ErrorCtor ? StringCtor(error.message) : StringCtor(error));
    }
    if (!finished) send("text", 0, shown);
  }

  const IMAGE_EXPECTED =
    "image expects a non-empty image URL string, an object with image_url, or an MCP image block";

  function image(value) {
    let url;
    if (typeof value === "string") {
      url = value;
    } else if (value !== null && typeof value === "object" && !isArray(value)) {
      if ("image_url" in value) {
        url = value.image_url;
        if (typeof url !== "string") throw new TypeErrorCtor(IMAGE_EXPECTED);
      } else {
        const type = value.type;
        if (typeof type !== "string") throw new TypeErrorCtor(IMAGE_EXPECTED);
        if (type !== "image") throw new TypeErrorCtor("image only accepts MCP image blocks, got " + stringify(type));
        const data = value.data;
        if (typeof data !== "string" || data.length === 0) throw new TypeErrorCtor("image expected MCP image data");
        if (apply(toLowerCase, apply(slice, data, [0, 5]), []) === "data:") {
          url = data;
        } else {
          const mimeType = value.mimeType;
          const media = typeof mimeType === "string" && mimeType.length > 0 ? mimeType : "application/octet-stream";
          url = "data:" + media + ";base64," + data;
        }
      }
    } else {
      throw new TypeErrorCtor(IMAGE_EXPECTED);
    }
    if (url.length === 0) throw new TypeErrorCtor(IMAGE_EXPECTED);

    const colon = apply(indexOf, url, [":"]);
    const scheme = colon < 0 ? "" : apply(toLowerCase, apply(slice, url, [0, colon]), []);
    if (scheme === "http" || scheme === "https") {
      throw new TypeErrorCtor("remote image URLs are not supported in tool outputs. Pass a base64 data URI instead");
    }
    const comma = apply(indexOf, url, [","]);
    let base64 = false;
    if (scheme === "data" && comma >= 0) {
      const header = apply(slice, url, [colon + 1, comma]);
      let start = apply(indexOf, header, [";"]);
      while (start >= 0 && !base64) {
        let end = apply(indexOf, header, [";", start + 1]);
        if (end < 0) end = header.length;
        base64 = apply(toLowerCase, apply(slice, header, [start + 1, end]), []) === "base64";
        start = end < header.length ? end : -1;
      }
    }
    if (!base64) throw new TypeErrorCtor("invalid image output. Pass a base64 data URI instead");
    const data = apply(replace, apply(slice, url, [comma + 1]), [WHITE_SPACE, ""]);
    if (!finished) send("image", 0, data);
  }

  function exit() {
    let written;
    try {
      written = writesText();
    } catch (error) {
      reportFailure(error);
      throw EXIT;
    }
    report("done", written);
    throw EXIT;
  }

  function logLine() {
    if (finished) return;
    let line = "";
    for (let i = 0; i < arguments.length; i++) {
      if (i > 0) line += " ";
      line += format(arguments[i]);
    }
    send("text", 0, line);
  }

  const consoleObject = freeze({ log: logLine, info: logLine, warn: logLine, error: logLine, debug: logLine });

  // ---- calls ----------------------------------------------------------------

  function caller(kind, name, spread) {
    return function () {
      const args = arguments;
      return new PromiseCtor(function (resolve, reject) {
        if (finished) {
          reject(new ErrorCtor("The script has already finished"));
          return;
        }
        let json;
        try {
          let argument = args[0];
          if (spread) {
            argument = [];
            for (let i = 0; i < args.length; i++) argument[i] = args[i];
          }
          json = argument === undefined ? undefined : toJson(argument);
        } catch (error) {
          reject(error);
          return;
        }
        const id = nextId++;
        pending[id] = record({ resolve: resolve, reject: reject });
        pendingCount++;
        send(kind, id, name, json);
      });
    };
  }

  const toolList = parse(toolsJson);
  const known = create(null);
  const allTools = [];
  for (let i = 0; i < toolList.length; i++) {
    const tool = toolList[i];
    const call = caller("call", tool.name, false);
    if (!(tool.jsName in known)) {
      known[tool.jsName] = call;
      allTools[allTools.length] = freeze({ name: tool.jsName, description: tool.description });
    }
    if (!(tool.name in known)) known[tool.name] = call;
  }
  // A proxy never answers "then" for a known entry of a frozen target.
  delete known.then;
  freeze(known);
  freeze(allTools);

  const tools = new ProxyCtor(known, {
    get: function (target, property) {
      if (typeof property !== "string" || property === "then") return undefined;
      if (property in target) return target[property];
      return caller("call", property, false);
    },
  });

  function defineGlobal(name, value) {
    defineProperty(global, name, { value: value, enumerable: true, writable: false, configurable: false });
  }

  defineGlobal("tools", tools);
  defineGlobal("ALL_TOOLS", allTools);
  defineGlobal("text", text);
  defineGlobal("image", image);
  defineGlobal("exit", exit);
  defineGlobal("console", consoleObject);
  defineGlobal("store", store);
  defineGlobal("load", load);

  const globalList = parse(globalsJson);
  const namespaces = create(null);
  const namespaceNames = [];
  for (let i = 0; i < globalList.length; i++) {
    const entry = globalList[i];
    const call = caller("global", entry.name, entry.spread === true);
    const dot = apply(indexOf, entry.name, ["."]);
    if (dot < 0) {
      defineGlobal(entry.name, call);
      continue;
    }
    const space = apply(slice, entry.name, [0, dot]);
    if (!(space in namespaces)) {
      namespaces[space] = {};
      namespaceNames[namespaceNames.length] = space;
    }
    namespaces[space][apply(slice, entry.name, [dot + 1])] = call;
  }
  for (let i = 0; i < namespaceNames.length; i++) {
    defineGlobal(namespaceNames[i], freeze(namespaces[namespaceNames[i]]));
  }

  // ---- the host's side ------------------------------------------------------

  function reportSuccess(value) {
    let json;
    let written;
    try {
      json = value === undefined ? undefined : toJson(value);
      written = writesText();
    } catch (error) {
      reportFailure(error);
      return;
    }
    report("done", written, json);
  }

  return freeze(record({
    settle: function (id, ok, hasPayload, payload) {
      if (!(id in pending)) return;
      const entry = pending[id];
      delete pending[id];
      pendingCount--;
      if (!ok) {
        entry.reject(new ErrorCtor(payload));
        return;
      }
      if (!hasPayload) {
        entry.resolve(undefined);
        return;
      }
      let value;
      try {
        value = parse(payload);
      } catch (error) {
        entry.reject(error);
        return;
      }
      entry.resolve(value);
    },
    run: function (fn) {
      let promise;
      try {
        promise = fn(tools, consoleObject);
      } catch (error) {
        if (error !== EXIT) reportFailure(error);
        return;
      }
      apply(then, promise, [
        reportSuccess,
        function (error) {
          if (error !== EXIT) reportFailure(error);
        },
      ]);
    },
    stalled: function () {
      if (finished) return "finished";
      if (pendingCount > 0) return "waiting";
      report("failed", toJson(record({ name: "Error", message: STALLED })));
      return "stalled";
    },
  }));
});
