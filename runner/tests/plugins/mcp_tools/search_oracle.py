import json, math, sys

doc = json.load(open(sys.argv[1]))

def alnum(c):
    return c.isascii() and c.isalnum()

def count(text, term):
    t = text.encode(); m = term.encode()
    if not m or len(t) < len(m): return 0
    low = bytes(b + 32 if 65 <= b <= 90 else b for b in t)
    n = i = 0
    while i + len(m) <= len(t):
        ok = low[i:i+len(m)] == m
        before = i == 0 or not chr(t[i-1]).isascii() or not chr(t[i-1]).isalnum()
        after = i + len(m) == len(t) or not chr(t[i+len(m)]).isascii() or not chr(t[i+len(m)]).isalnum()
        if ok and before and after:
            n += 1; i += len(m)
        else:
            i += 1
    return n

def terms_of(q):
    out, cur = [], b""
    for b in q.encode() + b" ":
        c = chr(b)
        if b < 128 and c.isalnum():
            cur += bytes([b])
        else:
            if cur:
                w = cur.decode().lower()
                if w not in out: out.append(w)
            cur = b""
    return out

def mentions(q, name):
    qb = q.encode().lower(); nb = name.encode().lower()
    if not nb: return False
    def ident(b): return (b < 128 and chr(b).isalnum()) or b in b"-_"
    for i in range(len(qb) - len(nb) + 1):
        if qb[i:i+len(nb)] == nb:
            if (i == 0 or not ident(qb[i-1])) and (i + len(nb) == len(qb) or not ident(qb[i+len(nb)])):
                return True
    return False

names = ["plugin_id", "plugin_name", "tool_name", "script_name"]
texts = ["description", "schema_text", "instructions"]
out = []
for case in doc["cases"]:
    entries = case["entries"]
    q = case["query"]; ns = case["namespace"]
    terms = terms_of(q); N = len(entries)
    df = [sum(1 for e in entries if any(count(e[f], t) for f in names + texts)) for t in terms]
    hits = []
    for pos, e in enumerate(entries):
        men = mentions(q, e["tool_name"]) or mentions(q, e["script_name"]) or mentions(q, e["plugin_id"])
        score = 0.0; strong_terms = 0; weak_terms = 0
        for t, d in zip(terms, df):
            s = sum(count(e[f], t) for f in names); w = sum(count(e[f], t) for f in texts)
            if s > 0: strong_terms += 1
            if w > 0 and (ns or (len(t) >= 4 and d < N)): weak_terms += 1
            if s == 0 and w == 0: continue
            score += (w + 3.0 * s) * math.log((N - d + 0.5) / (d + 0.5) + 1.0)
        if men or (len(terms) == 1 and strong_terms > 0) or strong_terms + weak_terms >= 2:
            hits.append((not men, -score, -strong_terms, e["script_name"].encode().lower(), pos, e["script_name"], score))
    hits.sort()
    out.append([[h[5], h[6]] for h in hits])
print(json.dumps(out))
