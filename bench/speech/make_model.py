#!/usr/bin/env python3
"""Writes the speech assets: a trigram language model of spoken scripture references
inside everyday speech (scripture.lm, ARPA) and its pronouncing dictionary
(scripture.dict).

The model mixes two kinds of utterance. Reference utterances are sampled from the ways
people name a passage ("turn with me to first corinthians thirteen four through
seven"). Everyday utterances are the most frequent words of the stock en-us model, each
as likely as the next (at their own frequencies, "the" and "and" become cheap stand-ins
for any sound, book names included). Their word pairs are not kept, so after any word
the model backs off to plain word frequency; what they add is weight at the start of an
utterance and after each word, so that speech without a reference is heard as common
words rather than forced into book names and numbers. Inside a reference, words come by
their n-grams only: "chapter", "verse" or "corinthians" do not hang off everyday words.

    python3 bench/speech/make_model.py [--out assets/speech]

bench_speech measures the result; the defaults below are what it chose.
"""

import argparse
import math
import os
import random
import re
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"

# Spoken book name, chapter count, weight among reference utterances.
BOOKS = [
    ("genesis", 50, 1), ("exodus", 40, 1), ("leviticus", 27, 1), ("numbers", 36, 1),
    ("deuteronomy", 34, 1), ("joshua", 24, 1), ("judges", 21, 1), ("ruth", 4, 1),
    ("first samuel", 31, 1), ("second samuel", 24, 1), ("first kings", 22, 1),
    ("second kings", 25, 1), ("first chronicles", 29, 1), ("second chronicles", 36, 1),
    ("ezra", 10, 1), ("nehemiah", 13, 1), ("esther", 10, 1), ("job", 42, 1),
    ("psalm", 150, 1.5), ("psalms", 150, 1), ("proverbs", 31, 1), ("ecclesiastes", 12, 1),
    ("song of solomon", 8, 0.6), ("song of songs", 8, 0.4), ("isaiah", 66, 1),
    ("jeremiah", 52, 1), ("lamentations", 5, 1), ("ezekiel", 48, 1), ("daniel", 12, 1),
    ("hosea", 14, 1), ("joel", 3, 1), ("amos", 9, 1), ("obadiah", 1, 1), ("jonah", 4, 1),
    ("micah", 7, 1), ("nahum", 3, 1), ("habakkuk", 3, 1), ("zephaniah", 3, 1),
    ("haggai", 2, 1), ("zechariah", 14, 1), ("malachi", 4, 1), ("matthew", 28, 1),
    ("mark", 16, 1), ("luke", 24, 1), ("john", 21, 1), ("acts", 28, 1), ("romans", 16, 1),
    ("first corinthians", 16, 1), ("second corinthians", 13, 1), ("galatians", 6, 1),
    ("ephesians", 6, 1), ("philippians", 4, 1), ("colossians", 4, 1),
    ("first thessalonians", 5, 1), ("second thessalonians", 3, 1), ("first timothy", 6, 1),
    ("second timothy", 4, 1), ("titus", 3, 1), ("philemon", 1, 1), ("hebrews", 13, 1),
    ("james", 5, 1), ("first peter", 5, 1), ("second peter", 3, 1), ("first john", 5, 1),
    ("second john", 1, 1), ("third john", 1, 1), ("jude", 1, 1), ("revelation", 22, 1),
    ("revelations", 22, 0.3),
]

# Book names the CMU dictionary lacks, and second readings of a few it has.
EXTRA_PRONUNCIATIONS = {
    "deuteronomy": ["D UW T ER AA N AH M IY", "D Y UW T ER AA N AH M IY"],
    "ecclesiastes": ["IH K L IY Z IY AE S T IY Z", "IY K L IY Z IY AE S T IY Z"],
    "lamentations": ["L AE M AH N T EY SH AH N Z"],
    "habakkuk": ["HH AH B AE K AH K", "HH AE B AH K AH K"],
    "zephaniah": ["Z EH F AH N AY AH"],
    "haggai": ["HH AE G AY", "HH AE G IY AY"],
    "zechariah": ["Z EH K ER AY AH", "Z EH K AH R AY AH"],
    "malachi": ["M AE L AH K AY"],
    "galatians": ["G AH L EY SH AH N Z"],
    "ephesians": ["IH F IY ZH AH N Z", "EH F IY ZH AH N Z"],
    "philippians": ["F IH L IH P IY AH N Z"],
    "colossians": ["K AH L AA SH AH N Z", "K AH L AA S IY AH N Z"],
    "thessalonians": ["TH EH S AH L OW N IY AH N Z"],
    "philemon": ["F AY L IY M AH N", "F IH L IY M AH N"],
    "nahum": ["N EY AH M", "N EY HH AH M"],
    "ezekiel": ["IH Z IY K IY AH L"],
}

UNITS = ["", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
         "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
         "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
        "ninety"]

LEAD_INS = [
    ("", 10), ("turn to", 2), ("turn with me to", 2), ("please turn to", 1),
    ("open your bibles to", 2), ("open your bible to", 1), ("please open to", 0.5),
    ("let's read", 1.5), ("let's turn to", 1), ("let us read", 0.5), ("our text is", 1),
    ("our text is from", 0.5), ("our text today is", 0.5), ("the book of", 1),
    ("in the book of", 1), ("we're reading from", 0.5), ("we are in", 0.5),
    ("reading from", 0.5), ("look at", 0.5), ("go to", 0.5), ("it says in", 0.5),
    ("if you have your bibles turn to", 0.5), ("find", 0.3),
]
TRAILERS = [
    ("", 14), ("and let us read together", 1), ("and let's read", 1), ("please stand", 0.5),
    ("if you would", 0.5), ("and we will read", 0.5), ("let's read it together", 0.5),
    ("in your bibles", 0.3), ("please", 0.3), ("amen", 0.3),
]


def number_words(n, rng):
    """One way of saying n."""
    if n < 20:
        return UNITS[n]
    if n < 100:
        t, u = divmod(n, 10)
        return TENS[t] + ("" if u == 0 else " " + UNITS[u])
    h, rest = divmod(n, 100)
    if rest == 0:
        return rng.choice(["one hundred", "a hundred"])
    head = rng.choices(["one hundred and", "a hundred and", "one hundred", "one"],
                       [4, 2, 2, 1])[0]
    return head + " " + number_words(rest, rng)


def verse_number(rng):
    # Short chapters dominate; psalm 119 and a few others run past a hundred.
    if rng.random() < 0.02:
        return rng.randint(100, 176)
    return min(int(rng.expovariate(1 / 14)) + 1, 99)


def weighted(rng, pairs):
    return rng.choices([p[0] for p in pairs], [p[1] for p in pairs])[0]


def reference(rng):
    name, chapters, _ = rng.choices(BOOKS, [b[2] for b in BOOKS])[0]
    if chapters == 1 and rng.random() < 0.5:
        # One-chapter books are often named with the verse alone.
        return f"{name} verse {number_words(verse_number(rng), rng)}"
    c = number_words(rng.randint(1, chapters), rng)
    v = verse_number(rng)
    vw = number_words(v, rng)
    ew = number_words(v + rng.randint(1, 12), rng)
    shape = rng.choices(range(11), [5, 5, 2, 2, 2, 1.5, 1, 1, 1, 1, 1.5])[0]
    return [
        f"{name} chapter {c} verse {vw}",
        f"{name} {c} {vw}",
        f"{name} chapter {c} verses {vw} through {ew}",
        f"{name} {c} {vw} through {ew}",
        f"{name} {c} verses {vw} to {ew}",
        f"{name} chapter {c}",
        f"{name} {c} verse {vw}",
        f"{name} chapter {c} verses {vw} and {ew}",
        f"{name} {c} {vw} to {ew}",
        f"{name} chapter {c} beginning at verse {vw}",
        f"{name} {c}",
    ][shape]


def reference_utterance(rng):
    """The words, and the positions where a phrase starts (lead-in, book, trailer)."""
    words, starts = [], set()
    for part in (weighted(rng, LEAD_INS), reference(rng), weighted(rng, TRAILERS)):
        if part:
            starts.add(len(words))
            words += part.split()
    return words, starts


# Everyday words a pulpit microphone should never be heard to say.
UNSPOKEN = {"shit", "fuck", "fucking", "fucked", "damn", "ass", "bitch", "crap", "sex",
            "sexy", "porn", "reddit", "bullshit", "goddamn", "asshole", "piss"}


def read_common_words(path, count, flatten):
    words = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            w, p = line.split()
            if w in UNSPOKEN:
                continue
            words.append((w, 10 ** (float(p) * flatten)))
            if len(words) == count:
                break
    total = sum(p for _, p in words)
    return {w: p / total for w, p in words}


def read_cmudict(path):
    prons = defaultdict(list)
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            word = re.sub(r"\(\d+\)$", "", parts[0])
            prons[word].append(" ".join(parts[1:]))
    return prons


def build(args):
    rng = random.Random(args.seed)
    common = read_common_words(args.words_file, args.words, args.flatten)

    # Counts of every n-gram of the reference utterances.
    counts = [defaultdict(float) for _ in range(3)]
    ref_tokens = 0
    for _ in range(args.references):
        words, starts = reference_utterance(rng)
        sent = ["<s>"] + words + ["</s>"]
        ref_tokens += len(sent) - 1
        for n in range(1, 4):
            for i in range(len(sent) - n + 1):
                gram = tuple(sent[i:i + n])
                if gram == ("<s>",):
                    continue
                # Only the start of a phrase may follow any word. Inside a reference a
                # word comes by its n-grams alone, so that "chapter three verse six"
                # cannot hang off everyday words and "corinthians" needs its "first".
                if n == 1 and (i - 1) not in starts:
                    continue
                counts[n - 1][gram] += 1

    # Everyday utterances, as expected counts: words at their frequency, their pairs
    # only as weight on each history (see the module comment).
    fill_tokens = ref_tokens * args.everyday
    fill_utts = fill_tokens / args.everyday_length
    hist_extra = defaultdict(float)  # one-word histories
    hist_extra[("<s>",)] += fill_utts
    for w, p in common.items():
        counts[0][(w,)] += fill_tokens * p
        hist_extra[(w,)] += fill_tokens * p
    counts[0][("</s>",)] += fill_utts

    # History totals for each order.
    hist_total = [defaultdict(float), defaultdict(float)]
    for n in (2, 3):
        for gram, c in counts[n - 1].items():
            hist_total[n - 2][gram[:-1]] += c
    for (h,), c in hist_extra.items():
        hist_total[0][(h,)] += c
    # A two-word history also gets its share of everyday continuations when both
    # words could be everyday words.
    for h in list(hist_total[1]):
        p1 = common.get(h[0], 0.0) if h[0] != "<s>" else fill_utts / max(fill_tokens, 1)
        p2 = common.get(h[1], 0.0)
        hist_total[1][h] += fill_tokens * p1 * p2

    # Words heard only inside a book name still need a unigram entry.
    for n in (2, 3):
        for gram in counts[n - 1]:
            counts[0].setdefault(gram[-1:], 0.0)
    vocab = sorted({g[0] for g in counts[0]} | {"<s>"})
    uni_total = sum(c for g, c in counts[0].items())
    prob = [dict(), dict(), dict()]
    for (w,), c in counts[0].items():
        prob[0][(w,)] = max(c, 1e-3) / uni_total
    prob[0][("<s>",)] = 0.0

    bow = [dict(), dict()]
    discount = args.discount
    for n in (2, 3):
        grams = counts[n - 1]
        kept_mass = defaultdict(float)
        for gram, c in grams.items():
            if c < args.min_count:
                continue
            kept_mass[gram[:-1]] += (c - discount) / hist_total[n - 2][gram[:-1]]
        gamma = {h: 1.0 - kept_mass[h] for h in hist_total[n - 2]}
        for gram, c in grams.items():
            if c < args.min_count:
                continue
            h = gram[:-1]
            lower = lower_prob(prob, bow, gram[1:])
            prob[n - 1][gram] = (c - discount) / hist_total[n - 2][h] + gamma[h] * lower
        for h, g in gamma.items():
            if n == 2 or h in prob[1]:
                bow[n - 2][h] = g
    return vocab, prob, bow


def lower_prob(prob, bow, gram):
    """P(gram[-1] | gram[:-1]) from the orders already estimated, by backing off."""
    if len(gram) == 1:
        return prob[0][gram]
    if gram in prob[len(gram) - 1]:
        return prob[len(gram) - 1][gram]
    return bow[len(gram) - 2].get(gram[:-1], 1.0) * lower_prob(prob, bow, gram[1:])


def log10(p):
    return -99.0 if p <= 0 else math.log10(p)


def write_arpa(path, prob, bow):
    with open(path, "w") as f:
        f.write("\\data\\\n")
        for n in range(3):
            f.write(f"ngram {n + 1}={len(prob[n])}\n")
        for n in range(3):
            f.write(f"\n\\{n + 1}-grams:\n")
            for gram in sorted(prob[n]):
                line = f"{log10(prob[n][gram]):.4f}\t{' '.join(gram)}"
                if n < 2:
                    b = bow[n].get(gram)
                    if b is not None and gram != ("</s>",):
                        line += f"\t{log10(b):.4f}"
                f.write(line + "\n")
        f.write("\n\\end\\\n")


def write_dict(path, vocab, cmudict):
    missing = []
    with open(path, "w") as f:
        for w in vocab:
            if w in ("<s>", "</s>"):
                continue
            prons = list(cmudict.get(w, []))
            for extra in EXTRA_PRONUNCIATIONS.get(w, []):
                if extra not in prons:
                    prons.append(extra)
            if not prons:
                missing.append(w)
                continue
            for i, p in enumerate(prons):
                f.write(f"{w} {p}\n" if i == 0 else f"{w}({i + 1}) {p}\n")
    if missing:
        raise SystemExit("no pronunciation for: " + " ".join(missing))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "assets", "speech"))
    ap.add_argument("--words-file", default=os.path.join(HERE, "common_words.txt"))
    ap.add_argument("--words", type=int, default=1500, help="everyday vocabulary size")
    ap.add_argument("--references", type=int, default=40000)
    ap.add_argument("--everyday", type=float, default=3.0,
                    help="everyday words per reference-utterance word")
    ap.add_argument("--everyday-length", type=float, default=10.0,
                    help="mean words in an everyday utterance")
    ap.add_argument("--flatten", type=float, default=0.0,
                    help="exponent on everyday word frequencies; below 1 evens them out")
    ap.add_argument("--discount", type=float, default=0.7)
    ap.add_argument("--min-count", type=float, default=2.0)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    vocab, prob, bow = build(args)
    cmudict = read_cmudict(CMUDICT)
    os.makedirs(args.out, exist_ok=True)
    write_arpa(os.path.join(args.out, "scripture.lm"), prob, bow)
    write_dict(os.path.join(args.out, "scripture.dict"), vocab, cmudict)
    print(f"{len(vocab) - 1} words, {len(prob[1])} bigrams, {len(prob[2])} trigrams")


if __name__ == "__main__":
    main()
