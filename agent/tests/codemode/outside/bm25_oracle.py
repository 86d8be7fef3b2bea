# An independent BM25 (k1 1.2, b 0.75) over tool search documents, for the
# search tests: reads {"query": ..., "documents": [...]} and prints the
# score of every document as JSON.
import json
import math
import re
import sys

STOP = set("a an and are as at be by for from in is it of on or that the this to with".split())


def camel(text):
    out = []
    for i, c in enumerate(text):
        if i > 0 and "A" <= c <= "Z":
            before = text[i - 1]
            after = text[i + 1] if i + 1 < len(text) else ""
            if ("a" <= before <= "z") or ("0" <= before <= "9") or ("A" <= before <= "Z" and "a" <= after <= "z"):
                out.append(" ")
        out.append(c)
    return "".join(out)


def stem(t):
    if len(t) >= 5 and t.endswith("ies"):
        return t[:-3] + "y"
    if len(t) >= 5 and t.endswith(("ches", "shes", "sses", "xes", "zes")):
        return t[:-2]
    if len(t) >= 4 and t.endswith("s") and not t.endswith("ss"):
        return t[:-1]
    return t


def tokens(text):
    parts = re.split(r"[^a-z0-9]", camel(text).lower())
    return [stem(p) for p in parts if p and p not in STOP]


def main():
    data = json.load(open(sys.argv[1], encoding="utf-8"))
    query = list(dict.fromkeys(tokens(data["query"])))
    docs = [tokens(d) for d in data["documents"]]
    n = float(len(docs))
    avgdl = max(sum(float(len(d)) for d in docs) / n, 1.0)
    scores = []
    for d in docs:
        s = 0.0
        for t in query:
            tf = float(d.count(t))
            if tf == 0:
                continue
            df = float(sum(1 for e in docs if t in e))
            idf = math.log((n - df + 0.5) / (df + 0.5) + 1.0)
            s += tf * 2.2 * idf / ((len(d) * 0.75 / avgdl + 0.25) * 1.2 + tf)
        scores.append(s)
    print(json.dumps(scores))


main()
