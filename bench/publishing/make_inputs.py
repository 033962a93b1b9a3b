#!/usr/bin/env python3
"""Writes the inputs of bench/publishing.sh: a journal article in the shape
of JATS (front matter, nested sections with inline markup, cross-references,
figures, tables, inline and display MathML, footnotes, a reference list) and
a collection of MathML equations, each of about the size asked for.

usage: make_inputs.py article|math OUT.xml KILOBYTES [--seed S]
"""
import random
import sys

WORDS = ('the of and a to in is we that for with as on by this are be from at an which was it can results '
         'model data method analysis between these show our two using effect not or have has were sample '
         'study values time function case first energy field shown process rate structure temperature '
         'measured observed system linear order surface theory growth phase density approach state').split()
MML = 'http://www.w3.org/1998/Math/MathML'


class Writer:
    def __init__(self, rnd):
        self.rnd = rnd
        self.parts = []
        self.size = 0

    def put(self, text):
        self.parts.append(text)
        self.size += len(text)

    def words(self, low, high):
        n = self.rnd.randint(low, high)
        return ' '.join(self.rnd.choice(WORDS) for _ in range(n))

    def identifier(self):
        return self.rnd.choice(['x', 'y', 'z', 'n', 'k', 'alpha', 'beta', 'sin', 'log', 'E', 'T', 'i'])

    def math(self, depth):
        """A MathML expression, nested up to `depth`."""
        r = self.rnd
        if depth <= 0 or r.random() < 0.25:
            if r.random() < 0.6:
                return f'<mml:mi>{self.identifier()}</mml:mi>'
            return f'<mml:mn>{r.randint(0, 999)}</mml:mn>'
        kind = r.choice(['mrow', 'mrow', 'mfrac', 'msup', 'msub', 'msqrt', 'msubsup', 'mfenced', 'mroot'])
        if kind == 'mrow':
            items = []
            for i in range(r.randint(2, 4)):
                if i:
                    items.append('<mml:mo>%s</mml:mo>' % r.choice(['+', '-', '=', '&lt;', '&#x2264;', '&#x00D7;', '&#x2211;', '&amp;', '%', '#']))
                items.append(self.math(depth - 1))
            return '<mml:mrow>' + ''.join(items) + '</mml:mrow>'
        if kind == 'mfenced':
            return '<mml:mfenced open="(" close=")">' + self.math(depth - 1) + self.math(depth - 1) + '</mml:mfenced>'
        if kind == 'msqrt':
            return '<mml:msqrt>' + self.math(depth - 1) + '</mml:msqrt>'
        if kind == 'msubsup':
            return f'<mml:msubsup>{self.math(depth - 1)}{self.math(0)}{self.math(0)}</mml:msubsup>'
        return f'<mml:{kind}>{self.math(depth - 1)}{self.math(depth - 2)}</mml:{kind}>'

    def table(self):
        r = self.rnd
        rows = r.randint(2, 5)
        out = ['<mml:mtable>']
        for _ in range(rows):
            out.append('<mml:mtr>' + ''.join(f'<mml:mtd>{self.math(1)}</mml:mtd>' for _ in range(3)) + '</mml:mtr>')
        out.append('</mml:mtable>')
        return ''.join(out)


def article(w, target):
    r = w.rnd
    w.put(f'<?xml version="1.0" encoding="UTF-8"?>\n<article xmlns:mml="{MML}" '
          'xmlns:xlink="http://www.w3.org/1999/xlink" article-type="research-article" xml:lang="en">\n')
    w.put('<front><journal-meta><journal-title>Journal of Generated Results</journal-title>'
          '<issn pub-type="epub">1234-5678</issn></journal-meta><article-meta>'
          '<article-id pub-id-type="doi">10.5555/JGR.2026.0042</article-id>'
          f'<title-group><article-title>On the {w.words(4, 8)}</article-title></title-group><contrib-group>')
    for a in range(1, 9):
        w.put(f'<contrib contrib-type="author"><name><surname>Author{a}</surname><given-names>Jean-{chr(64 + a)} '
              f'{chr(70 + a)}.</given-names></name><xref ref-type="aff" rid="aff{a % 3 + 1}"/></contrib>')
    w.put('</contrib-group>')
    for a in range(1, 4):
        w.put(f'<aff id="aff{a}"><institution>Institute {a} of {w.words(1, 3)}</institution><country>C{a}</country></aff>')
    w.put(f'<abstract><p>{w.words(60, 120)}</p></abstract><kwd-group>')
    for _ in range(6):
        w.put(f'<kwd>{w.words(1, 3)}</kwd>')
    w.put('</kwd-group></article-meta></front>\n<body>\n')
    refs = max(20, target // 2500)
    counts = {'fig': 0, 'table': 0, 'eq': 0, 'fn': 0, 'sec': 0}
    pending = []

    def paragraph():
        parts = []
        for _ in range(r.randint(3, 8)):
            parts.append(w.words(5, 15))
            pick = r.random()
            if pick < 0.15:
                parts.append(f'<italic>{w.words(1, 3)}</italic>')
            elif pick < 0.25:
                parts.append(f'<bold>{w.words(1, 2)}</bold>')
            elif pick < 0.45:
                parts.append(f'<xref ref-type="bibr" rid="r{r.randint(1, refs)}">{r.randint(1, refs)}</xref>')
            elif pick < 0.52 and counts['fig']:
                parts.append(f'<xref ref-type="fig" rid="f{r.randint(1, counts["fig"])}"/>')
            elif pick < 0.58 and counts['eq']:
                parts.append(f'<xref ref-type="disp-formula" rid="e{r.randint(1, counts["eq"])}"/>')
            elif pick < 0.72:
                parts.append(f'<inline-formula><mml:math>{w.math(3)}</mml:math></inline-formula>')
            elif pick < 0.76:
                counts['fn'] += 1
                pending.append(counts['fn'])
                parts.append(f'<xref ref-type="fn" rid="fn{counts["fn"]}"/>')
            elif pick < 0.8:
                parts.append(f'<ext-link ext-link-type="uri" xlink:href="https://example.org/{w.identifier()}?q={r.randint(1, 99)}&amp;p=1">'
                             f'example &amp; link</ext-link>')
            else:
                parts.append(f'<sc>{w.words(1, 2)}</sc> &#x2013; {w.words(1, 3)} &lt;{r.randint(1, 9)}&gt;')
        return '<p>' + ' '.join(parts) + '.</p>\n'

    def section(depth):
        counts['sec'] += 1
        sid = counts['sec']
        w.put(f'<sec id="s{sid}" sec-type="{r.choice(["intro", "methods", "results", "discussion"])}">'
              f'<title>{w.words(2, 6).capitalize()}</title>\n')
        for _ in range(r.randint(2, 5)):
            w.put(paragraph())
            pick = r.random()
            if pick < 0.2:
                counts['fig'] += 1
                w.put(f'<fig id="f{counts["fig"]}" position="float"><label/><caption><title>{w.words(2, 5)}</title>'
                      f'<p>{w.words(10, 30)}</p></caption><graphic xlink:href="fig{counts["fig"]}.tif"/></fig>\n')
            elif pick < 0.3:
                counts['table'] += 1
                body = ''.join('<tr>' + ''.join(f'<td>{r.randint(0, 9999) / 100}</td>' for _ in range(4)) + '</tr>'
                               for _ in range(r.randint(3, 8)))
                w.put(f'<table-wrap id="t{counts["table"]}"><caption><p>{w.words(5, 12)}</p></caption><table>'
                      f'<thead><tr><th>Case</th><th>A</th><th>B</th><th>C</th></tr></thead><tbody>{body}</tbody>'
                      '</table></table-wrap>\n')
            elif pick < 0.45:
                counts['eq'] += 1
                content = w.table() if r.random() < 0.2 else w.math(4)
                w.put(f'<disp-formula id="e{counts["eq"]}"><mml:math display="block">{content}</mml:math></disp-formula>\n')
        if depth < 3:
            for _ in range(r.randint(0, 3)):
                if w.size > target * 0.85:
                    break
                section(depth + 1)
        w.put('</sec>\n')

    while w.size < target * 0.85:
        section(1)
    w.put('</body>\n<back><fn-group>')
    for n in pending:
        w.put(f'<fn id="fn{n}"><p>{w.words(8, 20)}</p></fn>')
    w.put('</fn-group>\n<ref-list><title>References</title>\n')
    for i in range(1, refs + 1):
        people = ''.join(f'<name><surname>Surname{r.randint(1, 500)}</surname><given-names>{chr(65 + r.randint(0, 25))}. '
                         f'{chr(65 + r.randint(0, 25))}.</given-names></name>' for _ in range(r.randint(1, 6)))
        kind = r.choice(['journal', 'journal', 'book'])
        w.put(f'<ref id="r{i}"><element-citation publication-type="{kind}"><person-group person-group-type="author">'
              f'{people}</person-group><article-title>{w.words(4, 10)}</article-title><source>{w.words(2, 4).title()}</source>'
              f'<year>{r.randint(1950, 2026)}</year><volume>{r.randint(1, 120)}</volume><fpage>{r.randint(1, 900)}</fpage>'
              f'<lpage>{r.randint(901, 1800)}</lpage><pub-id pub-id-type="doi">10.{r.randint(1000, 9999)}/ABC.{i}</pub-id>'
              '</element-citation></ref>\n')
    w.put('</ref-list></back>\n</article>\n')


def equations(w, target):
    w.put(f'<?xml version="1.0" encoding="UTF-8"?>\n<equations xmlns:mml="{MML}">\n')
    n = 0
    while w.size < target:
        n += 1
        content = w.table() if w.rnd.random() < 0.1 else w.math(6)
        w.put(f'<equation n="{n}"><mml:math display="block">{content}</mml:math></equation>\n')
    w.put('</equations>\n')


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[0] not in ('article', 'math'):
        sys.exit(__doc__)
    seed = int(args[args.index('--seed') + 1]) if '--seed' in args else 7
    w = Writer(random.Random(seed))
    (article if args[0] == 'article' else equations)(w, int(args[2]) * 1024)
    with open(args[1], 'w', encoding='utf-8') as f:
        f.write(''.join(w.parts))


main()
