// Parse engine: ordered choice, greedy repetition, the operators, constraints,
// tree shaping, line counting, failure reports and limits.
#include "parso/parsoparser.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "parso_test_util.h"
#include "platform/ktmemory.h"

namespace {

struct Settings {
  bool flatten = false;
  bool endNameRemoval = false;
  bool caseSensitive = false;
};

struct Outcome {
  bool ok = false;
  std::string tree;
  std::string error;
  int offset = -1;
  int line = -1;
  int column = -1;
};

Outcome RunParse(const std::string& grammarText, const std::string& text, Settings s = {},
            const char16_t* startRule = nullptr) {
  ParsoGrammar g;
  Outcome out;
  if (!g.LoadText(U(grammarText), u"test grammar")) {
    out.error = "grammar: " + N(g.GetLoadError());
    return out;
  }
  ParsoParser p(&g);
  p.SetFlatten(s.flatten);
  p.SetEndNameRemoval(s.endNameRemoval);
  p.SetCaseSensitive(s.caseSensitive);
  const std::u16string t = U(text);
  out.ok = p.Parse(t.data(), t.size(), startRule);
  if (out.ok) {
    out.tree = Dump(p.GetRoot());
  } else {
    out.error = N(p.GetErrorText());
    out.offset = p.GetErrorOffset();
    out.line = p.GetErrorLine();
    out.column = p.GetErrorColumn();
  }
  return out;
}

struct MatchCase {
  const char* what;
  const char* grammar;
  const char* text;
  bool ok;
  const char* error;  // expected error text when !ok
  int offset;         // expected error offset when !ok
};

void RunMatchCases(const MatchCase* cases, size_t count, Settings s = {}) {
  for (size_t i = 0; i < count; ++i) {
    const MatchCase& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " / text «" + c.text + "»");
    const Outcome o = RunParse(c.grammar, c.text, s);
    EXPECT_EQ(o.ok, c.ok) << o.error;
    if (!c.ok) {
      EXPECT_EQ(o.error, c.error);
      EXPECT_EQ(o.offset, c.offset);
    }
  }
}

TEST(ParseEngine, OrderedChoiceAndGreedyRepetition) {
  const MatchCase cases[] = {
      {"first alternative wins, longer one never tried", "x ::= 'a' | 'ab' >thing\n", "ab", false,
       "end of thing", 1},
      {"longer alternative first", "x ::= 'ab' | 'a'\n", "ab", true, "", 0},
      {"class run never gives back", "x ::= [ab]* 'b'\n", "ab", false, "b", 2},
      {"one-character class run never gives back", "x ::= [a]* 'a'\n", "aa", false,
       "a", 2},
      {"literal repetition never gives back", "x ::= y* 'a'\ny ::= 'aa'\n", "aaaa", false,
       "a", 4},
      {"repeated group", "x ::= ('ab' | 'c')+ 'dd'\n", "abcabdd", true, "", 0},
      {"optional element", "x ::= 'ab'? 'cd'\n", "cd", true, "", 0},
      {"required element missing", "x ::= 'ab' y\ny ::= [c-e]+ 'zz' >letters then zz\n", "ab!",
       false, "letters then zz", 2},
      {"named failure prints its expression", "x ::= 'ab' y\ny ::= [c-e]+ 'zz'\n", "ab!", false,
       "y ::= [...]+ 'zz'", 2},
      {"furthest literal failure", "x ::= 'ab' y\ny ::= 'cd' 'ef'\n", "abcdeg", false, "ef", 4},
      {"no characters left: the required element fails at the end",
       "x ::= 'ab' y\ny ::= 'cd'? >why\n", "ab", false, "why", 2},
      {"literals ignore ASCII case by default", "x ::= 'Ab' 'cD'\n", "aBCd", true, "", 0},
      {"case folding is ASCII only", "x ::= '\xC3'\n", "\xE3", false, "", 0},
      {"empty named rule matches the empty text", "x ::= e 'zz'\ne ::= >nothing\n", "zz", true,
       "", 0},
      {"empty match under '*' ends the repetition", "x ::= e* 'zz'\ne ::= 'y'?\n", "zz", true, "",
       0},
  };
  RunMatchCases(cases, std::size(cases));
}

// Two-character literals: those of marks are compared in the element step,
// the others (letters, which fold; line ends, which count lines) by the
// terminal match. Both must match, fail and record alike.
TEST(ParseEngine, TwoCharacterLiterals) {
  const MatchCase cases[] = {
      {"marks in sequence", "x ::= '</' [a-z]+ '/>'\n", "</ab/>", true, "", 0},
      {"marks repeated", "x ::= '<>'+ '!'\n", "<><><>!", true, "", 0},
      {"second mark differs", "x ::= 'a' '/>'\n", "a/=", false, "/>", 1},
      {"only the first mark left", "x ::= 'a' '/>'\n", "a/", false, "/>", 1},
      {"nothing left", "x ::= 'a' '/>'?\n", "a", true, "", 0},
      {"first of two alternatives fails, second matches", "x ::= ('/>' | '/=')+\n", "/>/=/>", true,
       "", 0},
      {"a mark and a letter ignore case by default", "x ::= '<a' '>'\n", "<A>", true, "", 0},
      {"a letter and a mark ignore case by default", "x ::= 'A>'\n", "a>", true, "", 0},
      {"the furthest failure is the literal's", "x ::= y | z\ny ::= '<' '=='\nz ::= '<' '=>' 'q'\n",
       "<=>r", false, "q", 3},
  };
  RunMatchCases(cases, std::size(cases));
  Settings exact;
  exact.caseSensitive = true;
  EXPECT_FALSE(RunParse("x ::= '<a'\n", "<A", exact).ok);
  EXPECT_TRUE(RunParse("x ::= '<a'\n", "<a", exact).ok);
  // A failure after a line end is placed on the next line.
  const Outcome lines = RunParse("x ::= '>' #x0A '/>'\n", ">\n/=");
  EXPECT_FALSE(lines.ok);
  EXPECT_EQ(lines.offset, 2);
  EXPECT_EQ(lines.line, 2);
  EXPECT_EQ(lines.column, 1);
}

TEST(ParseEngine, CaseSensitiveSetting) {
  Settings s;
  s.caseSensitive = true;
  EXPECT_FALSE(RunParse("x ::= 'Ab'\n", "ab", s).ok);
  EXPECT_TRUE(RunParse("x ::= 'Ab'\n", "Ab", s).ok);
}

TEST(ParseEngine, ClassMembership) {
  struct ClassCase {
    const char16_t* cls;
    char16_t c;
    bool member;
  };
  const ClassCase cases[] = {
      {u"[a-z]", u'q', true},       {u"[a-z]", u'\u4E00', false},
      {u"[^a-z]", u'\u4E00', true}, {u"[^a-z]", u'q', false},
      {u"[#x20-#xFF]", u'\u4E00', true},  // a range ending at code 255 reaches U+FFFF
      {u"[#x20-#xFE]", u'\uFFFD', false}, {u"[#x41-#x43]", u'B', true},
      {u"[#x41-#x43]", u'D', false},      {u"[#41]", u')', true},
      {u"[#a]", u'#', true},              {u"[#a]", u'a', true},
      {u"[a-]", u'-', true},              {u"[^#x00-#xFF]", u'\u0100', false},
      {u"[#x5B#x5D#x5E]", u'^', true},    {u"[#xFF]", u'\u4E00', true},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(N(c.cls) + " " + std::to_string(c.c));
    ParsoGrammar g;
    ASSERT_TRUE(g.LoadText(std::u16string(u"r ::= ") + c.cls + u"\n", u"g")) << N(g.GetLoadError());
    ParsoParser p(&g);
    EXPECT_EQ(p.Parse(&c.c, 1), c.member);
  }
}

TEST(ParseEngine, Difference) {
  const char* grammar = "p ::= Name - 'xml' >target\nName ::= [a-zA-Z]+\n";
  const MatchCase cases[] = {
      {"excluded", grammar, "xml", false, "target", 0},
      {"excluded ignoring case", grammar, "XML", false, "target", 0},
      {"excluded ignoring mixed case", grammar, "Xml", false, "target", 0},
      {"longer name", grammar, "xmlx", true, "", 0},
      {"shorter name", grammar, "xm", true, "", 0},
  };
  RunMatchCases(cases, std::size(cases));
  Settings s;
  s.caseSensitive = true;
  EXPECT_FALSE(RunParse(grammar, "XmL", s).ok);  // the exclusion ignores case whatever the setting
}

TEST(ParseEngine, UpTo) {
  const char* charData = "d ::= CharData ']]>' 'c'\nCharData ::= [^<&]* / ']]>'\n";
  const char* twoStops = "d ::= T E\nT ::= [a-z?>]* / ('?>' | '>')\nE ::= '?>' | '>'\n";
  const char* namedA = "d ::= p '?>'\np ::= w / '?>'\nw ::= [a-z]+\n";
  const char* afterText = "d ::= 'a' CharData ']]>'\nCharData ::= [^<&]* / ']]>'\n";
  const MatchCase cases[] = {
      {"class scan stops before the literal", charData, "ab]]>c", true, "", 0},
      {"class scan stops at a character outside the class", charData, "a<]]>c", false, "]]>",
       1},
      {"nothing scanned fails", charData, "]]>c", false, "d ::= CharData ']]>' 'c'", 0},
      {"a scan that cannot take its first character fails there", afterText, "a<]]>", false, "CharData", 1},
      {"a scan that stops at once fails there", afterText, "a]]>", false, "CharData", 1},
      {"the nearer of two stops wins", twoStops, "ab>", true, "", 0},
      {"the nearer of two stops wins (2)", twoStops, "ab?>", true, "", 0},
      {"no stop: the span runs to the end", twoStops, "ab", false, "E ::= '?>' | '>'", 2},
      {"named element matched within the span", namedA, "abc?>", true, "", 0},
      {"named element covers less than the span", namedA, "ab c?>", false, "w", 2},
      {"named element needs one match", namedA, "?>", false, "d ::= p '?>'", 0},
  };
  RunMatchCases(cases, std::size(cases));
  EXPECT_EQ(RunParse(namedA, "abc?>").tree, "d(p(w:'abc'))");
  // The stop literal is compared case-sensitively.
  EXPECT_TRUE(RunParse("d ::= T 'ZZ'\nT ::= [a-zA-Z]* / 'ZZ'\n", "abzzZZ").ok);
}

// Long runs are scanned many units at a time: a stop, a character outside
// the class, a character that only looks like a stop and a line end are
// found at every place of a run, near and across block boundaries.
TEST(ParseEngine, UpToFindsEveryStopInLongRuns) {
  const char* grammar = "d ::= T ']]>' 'c'\nT ::= [^<&]* / ']]>'\n";
  for (int n = 0; n <= 40; ++n) {
    const std::string run(n, 'x');
    for (int m : {0, 5, 17, 33}) {
      const std::string tail(m, 'y');
      EXPECT_EQ(RunParse(grammar, run + "]]>c").ok, n > 0) << n;
      const Outcome outside = RunParse(grammar, run + "<" + tail + "]]>c");
      EXPECT_FALSE(outside.ok);
      EXPECT_EQ(outside.offset, n) << n << " " << m;
      EXPECT_TRUE(RunParse(grammar, run + "]" + tail + "]]>c").ok) << n << " " << m;
      EXPECT_TRUE(RunParse(grammar, run + "]]" + tail + "]]>c").ok) << n << " " << m;
      const Outcome lines = RunParse(grammar, run + "\n\r\n" + tail + "\t]]>d");
      EXPECT_FALSE(lines.ok);
      EXPECT_EQ(lines.offset, n + m + 7) << n << " " << m;
      EXPECT_EQ(lines.line, 3) << n << " " << m;
    }
  }
}

// Units from U+0100 up are classed by the entry for U+00FF, never by their
// low byte: a class that stops short of U+00FF refuses them even where
// their low byte is in it (names, runs, up-to scans), and a class that
// takes them scans past those whose bytes equal a stop, '<' or a line end,
// near and across the block boundaries of the skip and up to the end of
// the text.
TEST(ParseEngine, WideUnitsAreClassedWhole) {
  struct WideCase {
    const char16_t* grammar;
    std::u16string text;
    bool ok;
    int offset;  // of the error when !ok
  };
  const WideCase cases[] = {
      {u"d ::= N '!'\nN ::= [a-z]+\n", u"ab\u0163c!", false, 2},
      {u"d ::= N '!'\nN ::= [a-z] [a-z0-9]*\n", u"a\u0131b!", false, 1},
      {u"d ::= N '!'\nN ::= [a-z]* '=' [a-z]*\n", u"a=b\u0162!", false, 3},
      {u"d ::= T 'zz'\nT ::= [a-z]* / 'zz'\n", u"abcdefgh\u0161czz", false, 8},
      {u"d ::= T 'zz'\nT ::= [a-z]* / 'zz'\n", u"\u0161zz", false, 0},
      {u"d ::= T 'zz'\nT ::= [^<]* / 'zz'\n", u"abcdefgh\u7a7azz", true, 0},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(N(c.grammar) + " / " + N(c.text));
    ParsoGrammar g;
    ASSERT_TRUE(g.LoadText(c.grammar, u"test grammar"));
    ParsoParser p(&g);
    EXPECT_EQ(p.Parse(c.text.data(), c.text.size(), nullptr), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.GetErrorOffset(), c.offset);
    }
  }

  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= T ']]>' 'c'\nT ::= [^<&]* / ']]>'\n", u"test grammar"));
  ParsoParser p(&g);
  for (char16_t w : {u'\u3c3c', u'\u5d5d', u'\u5d3e', u'\u3e00', u'\u0a0d', u'\u263c', u'\u0126', u'\uffff'}) {
    for (int n = 0; n <= 40; ++n) {
      SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(w) << ", run of " << n);
      const std::u16string run(n, w);
      const std::u16string closed = run + u"]]>c";
      EXPECT_EQ(p.Parse(closed.data(), closed.size(), nullptr), n > 0);
      for (const std::u16string held : {u"<", u"&"}) {
        const std::u16string text = run + held + std::u16string(17, w) + u"]]>c";
        EXPECT_FALSE(p.Parse(text.data(), text.size(), nullptr));
        EXPECT_EQ(p.GetErrorOffset(), n);
      }
      const std::u16string lines = run + u"\n\r\n" + std::u16string(n, w) + u"\t]]>d";
      EXPECT_FALSE(p.Parse(lines.data(), lines.size(), nullptr));
      EXPECT_EQ(p.GetErrorOffset(), 2 * n + 7);
      EXPECT_EQ(p.GetErrorLine(), 3);
      EXPECT_FALSE(p.Parse(run.data(), run.size(), nullptr));
      EXPECT_EQ(p.GetErrorOffset(), n);
    }
  }
}

// Elements with the end name checked against the start name.
const char* kElementGrammar =
    "doc ::= elem\n"
    "elem$ ::= sTag content eTag { Name = NameEnd } >element\n"
    "sTag ::= '<' Name '>'\n"
    "content$ ::= (elem | Text)*\n"
    "eTag ::= '</' NameEnd '>'\n"
    "Name ::= [a-zA-Z]+ >element name\n"
    "NameEnd ::= [a-zA-Z]+ >end tag name\n"
    "Text ::= [^<]+\n";

TEST(ParseEngine, Constraints) {
  const MatchCase cases[] = {
      {"equal names", kElementGrammar, "<a></a>", true, "", 0},
      {"nested", kElementGrammar, "<a><b></b></a>", true, "", 0},
      {"mismatch reported at the end name", kElementGrammar, "<a></b>", false, "a end tag name", 5},
      {"inner mismatch", kElementGrammar, "<a><bc></bd></a>", false, "bc end tag name", 9},
      {"names compared ignoring ASCII case", kElementGrammar, "<a></A>", true, "", 0},
  };
  RunMatchCases(cases, std::size(cases));
  Settings s;
  s.caseSensitive = true;
  EXPECT_FALSE(RunParse(kElementGrammar, "<a></A>", s).ok);

  // The mismatch message is the report even though other alternatives failed later.
  const Outcome o = RunParse(kElementGrammar, "<a>\n<b></c></a>");
  EXPECT_EQ(o.error, "b end tag name");
  EXPECT_EQ(o.line, 2);
  EXPECT_EQ(o.column, 6);
}

// The end name against the start name at every length around the four units
// compared at once, one unit changed at each place: a change of ASCII case
// matches only when case is ignored, any other change never (letters above
// ASCII do not fold). Texts are bytes read as U+0000-U+00FF.
TEST(ParseEngine, ConstraintNamesComparedUnitByUnit) {
  const char* grammar =
      "doc ::= elem\n"
      "elem$ ::= '<' Name '>' '</' NameEnd '>' { Name = NameEnd } >element\n"
      "Name ::= [a-zA-Z#xC0-#xFF]+ >element name\n"
      "NameEnd ::= [a-zA-Z#xC0-#xFF]+ >end tag name\n";
  struct Change {
    char from, to;
    bool matchesIgnoringCase;
  };
  const Change changes[] = {{'a', 'A', true}, {'a', 'b', false}, {'a', '\xE0', false}, {'\xE0', '\xC0', false}};
  for (const bool caseSensitive : {false, true}) {
    Settings s;
    s.caseSensitive = caseSensitive;
    for (int length = 1; length <= 10; ++length) {
      for (const Change& change : changes) {
        for (int at = 0; at < length; ++at) {
          std::string name(static_cast<size_t>(length), 'a');
          name[static_cast<size_t>(at)] = change.from;
          std::string end = name;
          end[static_cast<size_t>(at)] = change.to;
          const std::string text = "<" + name + "></" + end + ">";
          SCOPED_TRACE(N(U(text)) + (caseSensitive ? " case-sensitive" : " ignoring case"));
          EXPECT_TRUE(RunParse(grammar, "<" + name + "></" + name + ">", s).ok);
          const Outcome o = RunParse(grammar, text, s);
          EXPECT_EQ(o.ok, change.matchesIgnoringCase && !caseSensitive);
          if (!o.ok) {
            EXPECT_EQ(o.error, N(U(name)) + " end tag name");
            EXPECT_EQ(o.offset, length + 4);
          }
        }
      }
    }
  }
}

TEST(ParseEngine, EndNameRemovalAndFlattening) {
  struct TreeCase {
    bool flatten, removal;
    const char* tree;
  };
  const TreeCase cases[] = {
      {false, false,
       "doc(elem(sTag(Name:'a') content(#(elem(sTag(Name:'b') content:'' eTag(NameEnd:'b')))) "
       "eTag(NameEnd:'a')))"},
      {false, true,
       "doc(elem(sTag(Name:'a') content(#(elem(sTag(Name:'b') content:'' eTag:'</b>'))) "
       "eTag:'</a>'))"},
      // sTag and the group have one child each and give way to it; eTag is left
      // empty and goes. The root itself is never replaced.
      {true, true, "doc(elem(Name:'a' content(elem(Name:'b' content:''))))"},
  };
  for (const TreeCase& c : cases) {
    Settings s;
    s.flatten = c.flatten;
    s.endNameRemoval = c.removal;
    const Outcome o = RunParse(kElementGrammar, "<a><b></b></a>", s);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.tree, c.tree);
  }

  // The end name taken out where it lies: a child of the checking node
  // between two others, or the first or last child of a grandchild.
  struct PlaceCase {
    const char* grammar;
    const char* text;
    const char* tree;
  };
  const PlaceCase places[] = {
      {"e$ ::= '<' Name '>' NameEnd '.' Tail { Name = NameEnd }\nName ::= [a-z]+\nNameEnd ::= [a-z]+\n"
       "Tail ::= [0-9]+\n",
       "<ab>ab.12", "e(Name:'ab' Tail:'12')"},
      {"e$ ::= Name s { Name = NameEnd }\ns$ ::= '=' NameEnd Tail\nName ::= [a-z]+\n"
       "NameEnd ::= [a-z]+\nTail ::= [0-9]+\n",
       "ab=ab12", "e(Name:'ab' s(Tail:'12'))"},
      {"e$ ::= Name s { Name = NameEnd }\ns$ ::= Tail '=' NameEnd\nName ::= [a-z]+\n"
       "NameEnd ::= [a-z]+\nTail ::= [0-9]+\n",
       "ab12=ab", "e(Name:'ab' s(Tail:'12'))"},
  };
  for (const PlaceCase& c : places) {
    SCOPED_TRACE(c.text);
    Settings s;
    s.endNameRemoval = true;
    const Outcome o = RunParse(c.grammar, c.text, s);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.tree, c.tree);
  }
}

TEST(ParseEngine, TreeShaping) {
  struct ShapeCase {
    const char* what;
    const char* grammar;
    const char* text;
    bool flatten;
    const char* tree;
  };
  const ShapeCase cases[] = {
      {"token rule keeps no children", "d ::= Word\nWord ::= w+\nw ::= [a-z] [0-9]\n", "a1b2",
       false, "d(Word:'a1b2')"},
      {"lower-case rule keeps its children", "d ::= word\nword ::= w+\nw ::= [a-z] [0-9]\n", "a1b2",
       false, "d(word(w:'a1' w:'b2'))"},
      {"drop flag", "d$ ::= e f\ne! ::= 'ee'\nf$ ::= 'ff'\n", "eeff", false, "d(f:'ff')"},
      {"groups stay without flattening", "d$ ::= (a b)*\na$ ::= 'aa'\nb$ ::= 'bb'\n", "aabbaabb",
       false, "d(#(a:'aa' b:'bb') #(a:'aa' b:'bb'))"},
      {"groups give way to their children", "d$ ::= (a b)*\na$ ::= 'aa'\nb$ ::= 'bb'\n",
       "aabbaabb", true, "d(a:'aa' b:'bb' a:'aa' b:'bb')"},
      {"one-child rule gives way", "d$ ::= w\nw ::= v\nv$ ::= 'vv'\n", "vv", true, "d(v:'vv')"},
      {"keep flag holds a one-child rule", "d$ ::= w\nw$ ::= v\nv$ ::= 'vv'\n", "vv", true,
       "d(w(v:'vv'))"},
      {"keep chain holds a chain", "d$ ::= w\nw& ::= v\nv$& ::= 'vv'\n", "vv", true,
       "d(w(v:'vv'))"},
      {"keep chain needs both ends", "d$ ::= w\nw& ::= v\nv$ ::= 'vv'\n", "vv", true, "d(v:'vv')"},
      {"empty lower-case rule goes", "d$ ::= e f\ne ::= 'ee'\nf$ ::= 'ff'\n", "eeff", true,
       "d(f:'ff')"},
      {"empty token stays", "d$ ::= E f\nE ::= 'ee'\nf$ ::= 'ff'\n", "eeff", true,
       "d(E:'ee' f:'ff')"},
      {"empty kept rule stays", "d$ ::= e f\ne$ ::= 'ee'\nf$ ::= 'ff'\n", "eeff", true,
       "d(e:'ee' f:'ff')"},
      {"spliced children are not flattened again", "d$ ::= (w)\nw ::= v\nv$ ::= 'vv'\n", "vv", true,
       "d(v:'vv')"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.flatten = c.flatten;
    const Outcome o = RunParse(c.grammar, c.text, s);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.tree, c.tree);
  }
}

TEST(ParseEngine, LineCounting) {
  // The same text through three grammars: line ends matched by one class, by
  // separate literals for CR and LF, and by an up-to scan.
  const char* grammars[] = {
      "d ::= (w s?)*\nw$ ::= [a-z]+\ns! ::= [#x0D#x0A]+\n",
      "d ::= (w s?)*\nw$ ::= [a-z]+\ns! ::= (cr | lf)+\ncr ::= #x0D\nlf ::= #x0A\n",
      "d ::= (w s?)*\nw$ ::= [a-z]+\ns! ::= [#x0D#x0Aa-z]* / 'q'\n",
  };
  const std::string text = "a\r\nb\n\rc\rd\ne";
  for (const char* grammar : grammars) {
    SCOPED_TRACE(grammar);
    ParsoGrammar g;
    ASSERT_TRUE(g.LoadText(U(grammar), u"g")) << N(g.GetLoadError());
    ParsoParser p(&g);
    const std::u16string t = U(text);
    ASSERT_TRUE(p.Parse(t.data(), t.size())) << N(p.GetErrorText());
    std::string lines;
    for (const ParseNode* n = p.GetRoot()->firstChild; n; n = n->next) {
      for (const ParseNode* w = n->firstChild; w; w = w->next) lines += std::to_string(w->line);
      if (n->rule->GetText() == u"w") lines += std::to_string(n->line);
    }
    // Only the third grammar's scan swallows everything after 'a' into one match.
    if (grammar == grammars[2]) {
      EXPECT_EQ(lines, "1");
    } else {
      EXPECT_EQ(lines, "12456");  // "\r\n" ends one line, "\n\r" two
    }
  }
}

TEST(ParseEngine, ErrorPositionLineAndColumn) {
  const char* grammar = "d ::= (w s?)* 'end'\nw$ ::= [a-z]+\ns! ::= [#x0D#x0A ]+\n";
  // A failure at the LF of a CR LF pair: the CR has ended the line.
  const char* crOnly = "d ::= 'ab' [#x0D] 'x'\n";
  struct PosCase {
    const char* text;
    int offset, line, column;
    const char* grammar = nullptr;  // the one above when null
  };
  const PosCase cases[] = {
      {"ab cd\r\nef\n\nx 1", 13, 4, 3},
      {"ab\r\rcd!", 6, 3, 3},
      {"ab\r\n\r\ncd!", 8, 3, 3},
      {"ab\r\nx", 3, 2, 1, crOnly},
      {"ab\rx!", 4, 2, 2, crOnly},
  };
  for (const PosCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome o = RunParse(c.grammar ? c.grammar : grammar, c.text);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.offset, c.offset);
    EXPECT_EQ(o.line, c.line);
    EXPECT_EQ(o.column, c.column);
  }
}

TEST(ParseEngine, StartRules) {
  const char* grammar = "doc ::= 'd' part\npart ::= 'pp' >a part\n";
  Outcome o = RunParse(grammar, "pp", {}, u"part");
  EXPECT_TRUE(o.ok) << o.error;
  o = RunParse(grammar, "pp", {}, u"nope");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "unknown identifier: nope; valid grammar ident");
  EXPECT_EQ(o.offset, 0);

  ParsoParser none(nullptr);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.Parse(u"x", 1));
  EXPECT_EQ(N(none.GetErrorText()), "no valid grammar; grammar root rule");
}

TEST(ParseEngine, SettingsBelongToEachParser) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"x ::= 'ab'\n", u"g"));
  ParsoParser sensitive(&g);
  sensitive.SetCaseSensitive(true);
  ParsoParser insensitive(&g);
  EXPECT_FALSE(sensitive.Parse(u"AB", 2));
  EXPECT_TRUE(insensitive.Parse(u"AB", 2));
  EXPECT_FALSE(sensitive.Parse(u"AB", 2));
}

TEST(ParseEngine, NestingLimitFailsCleanly) {
  const char* grammar = "d ::= '(' d? ')'\n";
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(U(grammar), u"g"));
  ParsoParser p(&g);
  auto nested = [](int depth) {
    return std::u16string(depth, u'(') + std::u16string(depth, u')');
  };
  const std::u16string ok = nested(ParsoParser::kMaxNestingDepth - 1);
  EXPECT_TRUE(p.Parse(ok.data(), ok.size())) << N(p.GetErrorText());

  const std::u16string deep = nested(200000);
  EXPECT_FALSE(p.Parse(deep.data(), deep.size()));
  EXPECT_EQ(N(p.GetErrorText()), "rules nested deeper than 5000 levels");
  EXPECT_EQ(p.GetErrorOffset(), ParsoParser::kMaxNestingDepth);

  // A fallback alternative must not turn the aborted parse into a success.
  ParsoGrammar h;
  ASSERT_TRUE(h.LoadText(u"d ::= ('(' d ')') | '('\n", u"g"));
  ParsoParser q(&h);
  const std::u16string open(ParsoParser::kMaxNestingDepth + 10, u'(');
  EXPECT_FALSE(q.Parse(open.data(), open.size()));

  // Left recursion ends at the limit too.
  ParsoGrammar left;
  ASSERT_TRUE(left.LoadText(u"d ::= d 'x'\n", u"g"));
  ParsoParser r(&left);
  EXPECT_FALSE(r.Parse(u"xx", 2));
  EXPECT_EQ(N(r.GetErrorText()), "rules nested deeper than 5000 levels");
}

// Attempts of the limited rules that may begin at their place count; those
// the predictions rule out (other markup where an element could stand) do
// not, so the limit itself is reached and one more fails at its start.
TEST(ParseEngine, MatchNestingLimitCountsTheLimitedRules) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"doc ::= e\ne ::= '<' [a-z] c* '>'\nc ::= e | ('<' '!' '>') | 't' | f\n"
                         u"f ::= '(' ')'\n",
                         u"g"));
  ParsoParser p(&g);
  p.SetMatchNestingLimit({g.FindRule(u"e"), g.FindRule(u"f")}, 3, u"nested deeper than 3 levels");
  const struct {
    const char16_t* text;
    int failsAt;  // -1: parses; -2: fails for another reason
  } cases[] = {
      {u"<a<b<ct>>>", -1},
      {u"<a<b<c<!>t><d>>>", -1},  // "<!" cannot begin an e: not counted
      {u"<a<b<c<d>>>>", 6},
      {u"<a<b<ct()>>>", 7},  // f is limited too
      {u"<a<b<c>>", -2},  // not too deep: a '>' is missing
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(N(text));
    const bool parsed = p.Parse(text.data(), text.size());
    EXPECT_EQ(parsed, c.failsAt == -1) << N(p.GetErrorText());
    if (c.failsAt < 0) continue;
    EXPECT_EQ(N(p.GetErrorText()), "nested deeper than 3 levels");
    EXPECT_EQ(p.GetErrorOffset(), c.failsAt);
  }
  p.SetMatchNestingLimit({}, 0, u"");
  EXPECT_TRUE(p.Parse(u"<a<b<c<d>>>>", 12));
}

// A parse on a thread with a small stack stops at the stack's reserve with a
// parse error instead of overflowing, even below the nesting limit.
TEST(ParseEngine, SmallStackFailsCleanly) {
  struct Job {
    bool parsed = true;
    std::string message;
  } job;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    ParsoGrammar g;
    if (!g.LoadText(u"d ::= '(' d? ')'\n", u"g")) return nullptr;
    ParsoParser p(&g);
    const int depth = ParsoParser::kMaxNestingDepth - 1;
    const std::u16string text = std::u16string(depth, u'(') + std::u16string(depth, u')');
    j->parsed = p.Parse(text.data(), text.size());
    j->message = N(p.GetErrorText());
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, ParsoParser::kStackReserve + 128 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(job.parsed);
  EXPECT_EQ(job.message, "rules nested deeper than the stack allows");
}

TEST(ParseEngine, OversizedTextIsRefused) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"x ::= 'ab'\n", u"g"));
  ParsoParser p(&g);
  // The length is refused before any character is read.
  EXPECT_FALSE(p.Parse(u"ab", size_t{0x80000000}));
  EXPECT_NE(N(p.GetErrorText()).find("2 GB"), std::string::npos);
}

TEST(ParseEngine, NodeOperations) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= a+\na$ ::= 'x' b\nb$ ::= 'yy'\n", u"g"));
  ParsoParser p(&g);
  const std::u16string t = u"xyyxyyxyy";
  ASSERT_TRUE(p.Parse(t.data(), t.size()));
  ParseNode* root = p.GetRoot();
  EXPECT_EQ(root->CountChildren(), 3);
  EXPECT_EQ(root->line, 1);
  EXPECT_TRUE(root->valid);
  ParseNode* second = root->firstChild->next;
  ParseNode* b = root->Find(g.FindRule(u"b"), 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, root->firstChild->firstChild);
  EXPECT_EQ(root->Find(g.FindRule(u"b"), 0), nullptr);
  EXPECT_TRUE(p.RemoveNode(root, second));
  EXPECT_FALSE(p.RemoveNode(root, second));
  EXPECT_EQ(Dump(root), "d(a(b:'yy') a(b:'yy'))");
  p.FreeChildren(root);
  EXPECT_EQ(root->firstChild, nullptr);
  // Freed nodes are reused by the next nodes made.
  ParseNode* fresh = p.NewNode(t.data(), 3, 1, g.GetRoot());
  EXPECT_EQ(fresh->length, 3);
  EXPECT_EQ(fresh->firstChild, nullptr);
  p.DropTree();
  EXPECT_EQ(p.GetRoot(), nullptr);
}

std::u16string ReadResource(const std::string& name) {
  std::ifstream in(std::string(OST_TEST_DATA) + "/../../resources/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return U(bytes.str());
}

// The document grammars shipped with the program load and drive the engine.
TEST(ParseEngine, ShippedGrammars) {
  for (const char* name : {"gra_xml.txt", "gra_dtd.txt", "gra_ent.txt"}) {
    SCOPED_TRACE(name);
    const std::u16string text = ReadResource(name);
    if (text.empty()) GTEST_SKIP() << name << " not present";
    ParsoGrammar g;
    EXPECT_TRUE(g.LoadText(text, U(name))) << N(g.GetLoadError());
  }
  ParsoGrammar xml;
  ASSERT_TRUE(xml.LoadText(ReadResource("gra_xml.txt"), u"gra_xml.txt"));
  ParsoParser p(&xml);
  p.SetCaseSensitive(true);
  p.SetFlatten(true);
  p.SetEndNameRemoval(true);
  const std::u16string doc =
      u"<?xml version='1.0' encoding='UTF-8'?>\r\n<a x='1'>\n  <b/>text &amp; more<!--c-->"
      u"<![CDATA[<x>]]><?pi data?></a>\n";
  EXPECT_TRUE(p.Parse(doc.data(), doc.size())) << N(p.GetErrorText()) << " at " << p.GetErrorOffset();
  const std::u16string bad = u"<a>\n<b></c></a>";
  EXPECT_FALSE(p.Parse(bad.data(), bad.size()));
  EXPECT_EQ(p.GetErrorLine(), 2);
  EXPECT_EQ(p.GetErrorOffset(), 9);
}

}  // namespace

namespace {

// Calls check on the text, every truncation of it, and every one-character
// deletion or replacement by one of `replacements`.
template <typename Check>
void ForEachVariant(const std::u16string& text, std::u16string_view replacements, Check check) {
  check(text);
  for (size_t i = 0; i < text.size(); ++i) {
    check(text.substr(0, i));
    check(text.substr(0, i) + text.substr(i + 1));
    for (char16_t c : replacements) {
      std::u16string changed = text;
      changed[i] = c;
      check(changed);
    }
  }
}

// Consuming the tree child by child gives its memory back as the walk goes.
TEST(ParseEngine, ConsumedTreeReturnsItsMemory) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= item*\nitem$ ::= 'ab' sub\nsub$ ::= 'cd'\n", u"g"));
  ParsoParser p(&g);
  std::u16string text;
  const int items = 100000;
  for (int i = 0; i < items; ++i) text += u"abcd";
  ASSERT_TRUE(p.Parse(text.data(), text.size()));
  const size_t blocks = p.GetArenaBlockCount();
  ASSERT_GT(blocks, 10u);
  ParseNode* root = p.GetRoot();
  for (int i = 0; i < items; ++i) {
    ASSERT_NE(root->firstChild, nullptr);
    p.FreeFirstChild(root->firstChild);  // the item's own child first
    p.FreeFirstChild(root);
    if (i == items / 2) {
      EXPECT_LT(p.GetArenaBlockCount() * 10, blocks * 6);
    }
  }
  EXPECT_EQ(root->firstChild, nullptr);
  EXPECT_LE(p.GetArenaBlockCount(), 1u);  // the root's own block
  p.DropTree();
  EXPECT_EQ(p.GetArenaBlockCount(), 0u);
}

// A program holds many parsers at once (one per loaded document), so a
// parser whose tree is dropped keeps no block for itself: each block goes
// back to wait for the next taker, the next parse of any parser included.
TEST(ParseEngine, DroppedTreeGivesEveryBlockBack) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= item*\nitem$ ::= 'ab'\n", u"g"));
  // The blocks given back are counted among those waiting, so none waits before.
  std::vector<void*> held;
  while (KTGetWaitingPageBlockCount() > 0) held.push_back(KTTakePageBlock());
  std::u16string items;
  for (int i = 0; i < 2000; ++i) items += u"ab";
  std::vector<std::unique_ptr<ParsoParser>> parsers;
  for (int i = 0; i < 3; ++i) {
    parsers.push_back(std::make_unique<ParsoParser>(&g));
    ParsoParser& p = *parsers.back();
    ASSERT_TRUE(p.Parse(items.data(), items.size()));
    EXPECT_EQ(p.GetArenaBlockCount(), 1u);
    p.DropTree();
    EXPECT_EQ(p.GetArenaBlockCount(), 0u);
    EXPECT_EQ(KTGetWaitingPageBlockCount(), 1u) << "parser " << i;
  }
  // The first parser parses again with the block the last one gave back.
  ParsoParser& first = *parsers.front();
  ASSERT_TRUE(first.Parse(items.data(), items.size()));
  EXPECT_EQ(KTGetWaitingPageBlockCount(), 0u);
  EXPECT_EQ(first.GetRoot()->CountChildren(), 2000);
  first.DropTree();
  EXPECT_EQ(KTGetWaitingPageBlockCount(), 1u);
  for (void* block : held) KTGiveBackPageBlock(block);
}

// The resident pages of the page block that holds `inBlock`.
size_t ResidentPagesOfBlock(const void* inBlock) {
  const auto start = reinterpret_cast<uintptr_t>(inBlock) & ~(uintptr_t{kKTPageBlockBytes} - 1);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(kKTPageBlockBytes / page);
  if (mincore(reinterpret_cast<void*>(start), kKTPageBlockBytes, resident.data()) != 0) return 0;
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// A parser whose arena grows (a chunk's parse) has the pages of each block
// put in place as it takes it; another has only the pages its nodes wrote.
TEST(ParseEngine, GrowingArenaBlocksComeWithTheirPages) {
#ifdef MADV_POPULATE_WRITE
  {
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool populates = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(probe, 4096);
    if (!populates) GTEST_SKIP() << "the system does not put pages in place ahead";
  }
  if (kKTAddressSanitizerBuild) GTEST_SKIP() << "blocks are poisoned, not mapped alike";
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= item*\nitem$ ::= 'ab'\n", u"g"));
  std::vector<void*> held;
  const std::u16string items = u"ababab";
  const size_t pages = kKTPageBlockBytes / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const bool growing : {false, true}) {
    // No block waits: the parse takes a fresh one.
    while (KTGetWaitingPageBlockCount() > 0) held.push_back(KTTakePageBlock());
    ParsoParser p(&g);
    p.SetArenaBlocksGrowing(growing);
    ASSERT_TRUE(p.Parse(items.data(), items.size()));
    ASSERT_EQ(p.GetArenaBlockCount(), 1u);
    const size_t resident = ResidentPagesOfBlock(p.GetRoot());
    if (growing)
      EXPECT_EQ(resident, pages);
    else
      EXPECT_LT(resident, pages / 2);
  }
  while (KTGetWaitingPageBlockCount() > 0) held.push_back(KTTakePageBlock());
  for (void* block : held) KTGiveBackPageBlock(block);
#else
  GTEST_SKIP() << "no MADV_POPULATE_WRITE";
#endif
}

// The blocks of a parser whose owners take many soon after (a chunk's parse
// on one of several threads) all wait for them when its tree is dropped;
// another parser's go back to the system past the usual few.
TEST(ParseEngine, BlocksTakenSoonAllWait) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= item*\nitem$ ::= 'ab'\n", u"g"));
  std::vector<void*> held;
  while (KTGetWaitingPageBlockCount() > 0) held.push_back(KTTakePageBlock());
  std::u16string items;
  for (int i = 0; i < 50000; ++i) items += u"ab";
  for (const bool soon : {false, true}) {
    ParsoParser p(&g);
    p.SetArenaBlocksTakenSoon(soon);
    ASSERT_TRUE(p.Parse(items.data(), items.size()));
    const size_t blocks = p.GetArenaBlockCount();
    ASSERT_GT(blocks, 3u);
    ASSERT_LE(blocks, kKTMaxWaitingSoonBlocks);
    p.DropTree();
    EXPECT_EQ(KTGetWaitingPageBlockCount(), soon ? blocks : 2u) << "taken soon: " << soon;
    while (KTGetWaitingPageBlockCount() > 0) held.push_back(KTTakePageBlock());
  }
  for (void* block : held) KTGiveBackPageBlock(block);
}

}  // namespace

namespace {

// A failed load leaves the rules read so far unlinked, with the loaded flag
// set; the engine still matches their class texts and character codes.
TEST(ParseEngine, UnlinkedGrammarAfterAFailedLoad) {
  ParsoGrammar g;
  EXPECT_FALSE(g.LoadText(u"a ::= [bc]+ #x0D x\nx ::= 'zz'\ny ::= q\n", u"g"));
  ParsoParser p(&g);
  EXPECT_TRUE(p.IsValid());
  const std::u16string text = u"bcb\r\nzz";
  ASSERT_TRUE(p.Parse(text.data(), text.size())) << N(p.GetErrorText());
  const ParseNode* x = p.GetRoot()->firstChild;
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->line, 2);  // the code matched CR LF as one line end
  EXPECT_FALSE(p.Parse(u"bd", 2));
}

}  // namespace

namespace {

// A parse tree with each node's line: name@line:'text' or name@line(children).
std::string DumpWithLines(const ParseNode* node) {
  std::string out = node->rule->GetKind() == GrammarRule::kGroup ? "#" : N(node->rule->GetText());
  out += "@" + std::to_string(node->line);
  if (!node->firstChild) return out + ":'" + N(std::u16string_view(node->textStart, node->length)) + "'";
  out += '(';
  for (const ParseNode* c = node->firstChild; c; c = c->next) {
    if (c != node->firstChild) out += ' ';
    out += DumpWithLines(c);
  }
  return out + ')';
}

// The shortcuts (shared sequence prefixes, rules matched without nodes, flat
// rules, spliced groups) must give what plain matching gives: the same tree
// with the same lines, and on failure the same message, offset, line and
// column. Each text is parsed both ways.
struct Comparison {
  const ParsoGrammar* grammar;
  Settings settings;
  const char16_t* startRule = nullptr;
  int differences = 0;

  std::string Run(const std::u16string& text, bool shortcuts) const {
    ParsoParser p(grammar);
    p.SetFlatten(settings.flatten);
    p.SetEndNameRemoval(settings.endNameRemoval);
    p.SetCaseSensitive(settings.caseSensitive);
    p.SetShortcuts(shortcuts);
    if (p.Parse(text.data(), text.size(), startRule)) return "ok " + DumpWithLines(p.GetRoot());
    return "error " + N(p.GetErrorText()) + " at " + std::to_string(p.GetErrorOffset()) + " " +
           std::to_string(p.GetErrorLine()) + ":" + std::to_string(p.GetErrorColumn());
  }
  void Check(const std::u16string& text) {
    const std::string plain = Run(text, false);
    const std::string fast = Run(text, true);
    if (plain != fast && ++differences <= 5) {
      ADD_FAILURE() << "text «" << N(text.substr(0, 200)) << "»\n plain:     " << plain
                    << "\n shortcuts: " << fast;
    }
  }
  // The text, every truncation of it, and every one-character deletion or
  // replacement by a markup character.
  void CheckVariants(const std::u16string& text) {
    ForEachVariant(text, u" <>/=\"'&;!?x:", [this](const std::u16string& t) { Check(t); });
  }
};

TEST(ParseEngine, ShortcutsMatchLikePlainMatching) {
  ParsoGrammar xml;
  ASSERT_TRUE(xml.LoadText(ReadResource("gra_xml.txt"), u"gra_xml.txt"));
  // As the document loader sets the engine, and with the engine's defaults.
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&xml, settings};
    c.CheckVariants(
        u"<?xml version='1.0'?>\n<!DOCTYPE r [<!ATTLIST r a CDATA #IMPLIED>]>\n"
        u"<r a=\"1\" b='x&amp;y'>\r\n <e x=\"1\"/><f y=\"2\">t&#233;<![CDATA[c]]><!--c--><?p d?></f>"
        u"<g\th = '&lt;' >\n</g></r>\n");
    c.CheckVariants(u"<a:r xmlns:a='u'><a:s b:c='1\n2' xmlns:b='v'><t/>\n<t>x&lt;\ny</t>x</a:s>\n</a:r>");
    // Names and text with characters from U+0100 up, which classes read by
    // their entry for U+00FF.
    c.CheckVariants(u"<r\u4e2d a\u0101='\u4e2d\u6587'>\u00e9\u4e2d<s\u0100\u00ff/></r\u4e2d>");
    EXPECT_EQ(c.differences, 0);
  }

  // Around the nesting limit: a shared prefix is only taken where matching
  // it again would stay within the limit. The peer b lies one level deeper
  // than a; the innermost w nests one, two or three rules deep, so that for
  // one of them only the peer's attempt would reach the limit.
  ParsoGrammar nesting;
  ASSERT_TRUE(nesting.LoadText(u"d ::= x\nx ::= a | c\na ::= '(' w '!'\nc ::= b\nb ::= '(' w x? ')'\n"
                               u"w ::= w0 | w1 | w2\nw0 ::= 'aa'\nw1 ::= w1b\nw1b ::= 'bb'\n"
                               u"w2 ::= w2b\nw2b ::= w2c\nw2c ::= 'cc'\n",
                               u"g"));
  Comparison deep{&nesting, Settings{true, true, true}};
  const int levels = ParsoParser::kMaxNestingDepth / 3;
  for (int depth = levels - 8; depth <= levels + 2; ++depth) {
    for (const char16_t* innermost : {u"(aa", u"(bb", u"(cc"}) {
      std::u16string text;
      for (int i = 1; i < depth; ++i) text += u"(aa";
      text += innermost;
      text += std::u16string(depth, u')');
      deep.Check(text);
    }
  }
  EXPECT_EQ(deep.differences, 0);

  // The second-character prediction near the limit: at "(!" the peer c
  // fails at its second character, deeper than a does; it is skipped only
  // where matching it would stay within the limit.
  ParsoGrammar second;
  ASSERT_TRUE(second.LoadText(u"d ::= x\nx ::= a | c\na ::= '(' 'z'\nc ::= b\nb ::= '(' w x? ')'\n"
                              u"w ::= w2\nw2 ::= w2b\nw2b ::= 'aa'\n",
                              u"g"));
  Comparison lead{&second, Settings{true, true, true}};
  for (int depth = levels - 8; depth <= levels + 2; ++depth) {
    std::u16string text;
    for (int i = 1; i < depth; ++i) text += u"(aa";
    text += u"(!";
    text += std::u16string(depth - 1, u')');
    lead.Check(text);
  }
  EXPECT_EQ(lead.differences, 0);

  // A constraint message can move the furthest failure back, behind a
  // failure that matching the shared prefix again records anew: here w's
  // last attempt of V fails at ')' before c's message at the second name.
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= x+\nx ::= a | b\na ::= '(' w c ')'\nb ::= '(' w '.'\nw ::= V*\n"
                         u"V ::= [a-zA-Z=]+ ' '\nc ::= K '=' L { K = L }\nK ::= [A-Z]+\nL ::= [A-Z]+\n",
                         u"g"));
  Comparison message{&g, Settings{true, true, true}};
  message.CheckVariants(u"(ab cd ABC=ABD)(ab ABC=ABC)(x .");
  EXPECT_EQ(message.differences, 0);

  // Constraint operands found up to two levels down in a node that checks
  // a constraint, whose groups and rules (which flattening would otherwise
  // splice into it) keep their nodes until the check; with and without
  // flattening and end-name removal.
  ParsoGrammar operands;
  ASSERT_TRUE(operands.LoadText(u"d ::= x+\nx$ ::= '(' p (v | w) r ')' { K = L }\np$ ::= K\n"
                                u"v$ ::= '[' L? ']'\nw ::= u\nu ::= L '.'\nr ::= L?\n"
                                u"K ::= [a-z]+\nL ::= [a-z]+\n",
                                u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&operands, settings};
    c.CheckVariants(u"(ab[ab]ab)(ab[]ab)(abab.)(ab[]cd)(ab[cd]ab)");
    EXPECT_EQ(c.differences, 0);
  }
  // Choices of groups, whose groups are matched in the choice's own step:
  // a group whose only child flattening removes (its node stays), a named choice left with
  // two children (its node stays), a group failing after it made nodes, the
  // same choice inside a node that checks a constraint (matched as any
  // rule), and one that nests in itself down to the nesting limit.
  ParsoGrammar groups;
  ASSERT_TRUE(groups.LoadText(u"d ::= x+\nx ::= ('(' v ')') | ('[' c ']') | ('{' w '}') | ('<' n '>')\n"
                              u"v ::= ('\"' T '\"') | (\"'\" T \"'\") | ('#' e)\ne ::= '!' e?\nc$ ::= K '=' w { K = L }\n"
                              u"w ::= ('\"' L '\"') | (\"'\" L M \"'\") | ('\"' K '!')\n"
                              u"n ::= ('(' n ')') | ('.' L)\nT ::= [a-z#x0A]*\nK ::= [a-z]+\nL ::= [a-z]+\nM ::= [0-9]+\n",
                              u"g"));
  for (const char16_t* name : {u"x", u"v", u"w", u"n"}) {
    EXPECT_TRUE(groups.FindRule(name)->HasSplicedAlternatives()) << N(name);
  }
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&groups, settings};
    c.CheckVariants(u"(\"a\nb\")('\n')(#!)(#!!)[ab=\"ab\"][ab='ab1'][ab=\"ab!]{\"ab\"}{'ab12'}{\"ab!}<((.ab))>");
    EXPECT_EQ(c.differences, 0);
  }
  Comparison nested{&groups, Settings{true, true, true}};
  for (int depth = ParsoParser::kMaxNestingDepth / 2 - 8; depth <= ParsoParser::kMaxNestingDepth / 2 + 2; ++depth) {
    nested.Check(u"<" + std::u16string(depth, u'(') + u".ab" + std::u16string(depth, u')') + u">");
  }
  EXPECT_EQ(nested.differences, 0);

  // Removing the end name leaves s with one child, which flattening then
  // puts in its place.
  ParsoGrammar removal;
  ASSERT_TRUE(removal.LoadText(u"d ::= x+\nx ::= '(' K s ')' { K = L }\ns ::= '=' L M\n"
                               u"K ::= [a-z]+\nL ::= [a-z]+\nM ::= [0-9]+\n",
                               u"g"));
  Comparison removed{&removal, Settings{true, true, true}};
  removed.CheckVariants(u"(ab=ab1)(x=x2)(ab=cd3)");
  EXPECT_EQ(removed.differences, 0);

  // The end name looked for under the last child alone, while it is the
  // only node of its rule: other nodes of that rule in earlier children (c),
  // deeper than the search goes unless flattening lifts them (y, z), in an
  // earlier element left there without end-name removal, or in an attempt
  // that failed (f), must leave the first match the same.
  ParsoGrammar single;
  ASSERT_TRUE(single.LoadText(u"d ::= x+\nx ::= '(' K (c | f)* e ')' { K = L }\nc ::= '<' L? '>'\n"
                              u"f ::= '[' y ']' | '[' y '!'\ny ::= z\nz ::= L\ne ::= '/' L\n"
                              u"K ::= [a-z]+\nL ::= [a-z]+\n",
                              u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}, Settings{true, false, false},
                                  Settings{false, true, false}}) {
    Comparison c{&single, settings};
    c.CheckVariants(u"(ab/ab)(ab<>/ab)(ab<cd>/ab)(ab[cd]/ab)(ab[cd!/ab)(x<x>/x)");
    EXPECT_EQ(c.differences, 0);
  }

  // The last child that the end-name check leaves empty goes at once where
  // flattening would remove it (e, m), and the node is flattened only where
  // another child may change (w, left with its only child, beside s, kept);
  // a last child that keeps its node (k, kept) stays. Rules of terminals and
  // flat rules taken once (e, k, m, q) match in one step with their nodes,
  // flattening them where a child may change (m's n, a flat rule that is
  // no token) and failing at each of their elements; T, a token of such
  // steps, keeps no children for the check to find.
  ParsoGrammar tails;
  ASSERT_TRUE(tails.LoadText(u"d ::= x+\nx ::= '(' K (s | w)? (e | k | m | T) ')' { K = L }\n"
                             u"s$ ::= '<' q '>'\nw ::= '[' q? ']'\nq ::= '#' n ';'\nn ::= [0-9]+\n"
                             u"e ::= '/' L ' '?\nk$ ::= '!' L\nm ::= '%' L n\nT ::= '^' L '.'\n"
                             u"K ::= [a-z]+\nL ::= [a-z]+\n",
                             u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}, Settings{true, false, false},
                                  Settings{false, true, false}}) {
    Comparison c{&tails, settings};
    c.CheckVariants(u"(ab/ab)(ab<#1;>/ab )(ab[#2;]/ab)(ab[]%ab3)(ab<#4;>!ab)(ab^ab.)(ab/cd)(ab[#;]%ab)");
    EXPECT_EQ(c.differences, 0);
  }
  // The same step near the nesting limit, where Match takes it instead.
  ParsoGrammar tailsDeep;
  ASSERT_TRUE(tailsDeep.LoadText(u"d ::= x\nx ::= ('(' x ')') | y\ny ::= K e { K = L }\ne ::= '/' L n\n"
                                 u"n ::= [0-9]+\nK ::= [a-z]+\nL ::= [a-z]+\n",
                                 u"g"));
  Comparison tailsNearLimit{&tailsDeep, Settings{true, true, true}};
  for (int depth = ParsoParser::kMaxNestingDepth / 2 - 6; depth <= ParsoParser::kMaxNestingDepth / 2 + 2; ++depth) {
    for (const char16_t* inner : {u"ab/ab1", u"ab/cd1", u"ab/ab", u"ab/"}) {
      tailsNearLimit.Check(std::u16string(depth, u'(') + inner + std::u16string(depth, u')'));
    }
  }
  EXPECT_EQ(tailsNearLimit.differences, 0);

  // Repetitions of a choice led by a flat rule, inside rules without nodes,
  // ending where that rule fails at once and no other alternative begins: a
  // run (R), a name (N) and an up-to scan (U), in an unnamed and a named
  // choice, at a line end, a character above U+00FF and markup; an optional
  // run (O) matches there instead. The failures they record must be those
  // of the attempts they leave out. E, a sequence of terminals and a flat
  // rule, and X's flat alternatives are tried in one loop; their failures
  // too must be Scan's.
  ParsoGrammar stops;
  ASSERT_TRUE(stops.LoadText(u"d ::= (A | B | C | D | [#x0A#x20<])+\nA ::= '[' (R | E | X)+ ']'\n"
                             u"B ::= '(' Bc* ')'\nBc ::= N | E\nC ::= '{' (U | E)* '}'\nD ::= '|' (O | E)+ '|'\n"
                             u"R ::= [a-z#xE9]+\nN ::= [a-z] [0-9]*\nU ::= [^&}<#x0A]* / '}}'\nO ::= [a-z]*\n"
                             u"E ::= '&' '#'? K ';'\nK ::= [a-z] [a-z0-9]*\n"
                             u"X ::= ('&#x' [0-9a-f]+ ';') | ('&#' [0-9]+ ';')\n",
                             u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&stops, settings};
    c.CheckVariants(u"[ab&lt;c\u00e9&#x1f;&#12;]\n(a1b&#gt;c22)\n{x y&amp;z}}}\n|ab&q1;|<[a&b;\u4e2d]");
    EXPECT_EQ(c.differences, 0);
  }

  // Attempts that pass line ends and then fail leave the line where it was
  // for the next attempt: a flat rule (F), a rule without nodes below it (T)
  // and one that has them (t), each failing after a line end, before an
  // alternative or an optional element.
  ParsoGrammar lines;
  ASSERT_TRUE(lines.LoadText(u"d ::= (x | y)+\nx ::= F? (G | H)\ny ::= T | t | G\n"
                             u"F ::= [#x0A#x20]* '=' [#x0A#x20]*\nG ::= [#x0A#x20]+ 'g'\nH ::= [#x0A#x20]* 'h'\n"
                             u"T ::= (K | [#x0A#x20]+) '.'\nK ::= 'k' [#x0A]\nt ::= [#x0A#x20]+ u '.'\nu ::= 'u'\n",
                             u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&lines, settings};
    c.CheckVariants(u"\n\ng\n h=\nh\n.\nk\n.\n u.\n\ng \n= h\n=h");
    EXPECT_EQ(c.differences, 0);
  }

  // Rules led by literals of two or more characters, compared with and
  // without regard to case, next to rules that fail only at their second
  // character.
  ParsoGrammar heads;
  ASSERT_TRUE(heads.LoadText(u"d ::= (c | a | b | e | g)+\na ::= ('<!' | '<?x') 'y'\nb ::= '<' N\n"
                             u"c ::= K | F 'c'\nK ::= F 'k'\nF ::= 'Ab' | 'aC'\ne ::= '&' N? ';'\nN ::= [a-z]+\n"
                             u"g ::= '%%'? '%'\n",
                             u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&heads, settings};
    c.CheckVariants(u"<!y<?Xy<ab&;Abc%&x;ACc%%%<?xyAbk");
    EXPECT_EQ(c.differences, 0);
  }

  // A rule led by one character that fails at the next one, attempted where
  // a failure is recorded already (after a failed T), again and again in one
  // parse: in m the parse goes on past it, in n its failure at the next
  // character is the furthest.
  ParsoGrammar ends;
  ASSERT_TRUE(ends.LoadText(u"d ::= (m | n)+\nm ::= '(' T? a? '<' '/' ')'\nn ::= '[' T? a? ']'\n"
                            u"a ::= '<' N '>'\nT ::= [a-z]+\nN ::= [a-z]+ >name\n",
                            u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&ends, settings};
    c.CheckVariants(u"(</)(x</)[<a>][x<b>](</)");
    EXPECT_EQ(c.differences, 0);
  }

  // A choice whose alternatives share a lead but for those that cannot
  // begin with it (text beside elements, t here) fails by its second
  // character as its led alternatives do: where blanks or text recorded a
  // failure at the lead already, and near the nesting limit, where t nests
  // deeper before its first character than the led alternatives before
  // their second (after w failed past the lead, the attempt is predicted
  // to fail). In u the other alternative may begin with the lead. Attempts
  // past the furthest failure (after a tag's end) record the failure at the
  // next character that an earlier one found (after b's end '<.'), or,
  // where the choice records only at its start (G's at '<?'), are made.
  ParsoGrammar beside;
  ASSERT_TRUE(beside.LoadText(u"d ::= x | u | s3 | z\ns3 ::= s2\ns2 ::= s1\ns1 ::= x\nx ::= ('<' N w) | b\n"
                              u"b ::= '<' N S* (t | x | k)* E\nE ::= '>' | '<.'\nz ::= (y | y2)+\ny ::= '{' G* Y\n"
                              u"y2 ::= '~' G* '}'\nG ::= t | k\nY ::= '}' | '<?'\n"
                              u"w ::= S* '<.' 'q'\n"
                              u"S ::= ' '\nk ::= '<!' N\nt ::= t1 S*\nt1 ::= t2 S*\nt2 ::= t3 S*\nt3 ::= [a-z]+\n"
                              u"N ::= [A-Z]+\n"
                              u"u ::= '[' (v | u)* ']'\nv ::= [a-z#x5B]+\n",
                              u"g"))
      << N(beside.GetLoadError());
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&beside, settings};
    c.CheckVariants(u"<A ab<B><!C <D x<E>> <F<.q y>");
    c.CheckVariants(u"[ab[[c]d[]]");
    c.CheckVariants(u"<A<B<C><.<D><.");
    c.CheckVariants(u"{<!A<?~<!B}{ab<!C<?");
    c.Check(u"{<!A<?~<!B<?}");
    EXPECT_EQ(c.differences, 0);
  }
  // Each level of x nests three rule matches; the start rules put the
  // innermost attempt at each of the three depths that lie beside the limit.
  for (const char16_t* start : {u"d", u"s2", u"s3"}) {
    Comparison nearLimit{&beside, Settings{true, true, true}, start};
    for (int depth = ParsoParser::kMaxNestingDepth / 3 - 4; depth <= ParsoParser::kMaxNestingDepth / 3 + 1;
         ++depth) {
      std::u16string open;
      for (int i = 0; i < depth; ++i) open += u"<A";
      for (const char16_t* inner : {u"<.", u"<.>", u"<A <.q", u"ab<.", u" <.", u"<!.", u"ab"}) {
        nearLimit.Check(open + inner + std::u16string(depth, u'>'));
      }
    }
    EXPECT_EQ(nearLimit.differences, 0) << N(start);
  }

  // Choices led by a flat rule, inside rules that keep no children: the
  // leading alternative matching, failing at its first character (and
  // recording that) or after a line end, before the others are tried; a
  // named choice (C) and groups.
  ParsoGrammar leading;
  ASSERT_TRUE(leading.LoadText(u"d ::= (X | y)+\nX ::= (R | E | Q)+\nR ::= [a-z#x0A]* / '--'\n"
                               u"E ::= '&' [a-z]+ ';'\nQ ::= C | '!'\nC ::= F | '?'\nF ::= [0-9] [0-9]*\n"
                               u"y ::= '<' Y? '>'\nY ::= (F | R)*\n",
                               u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&leading, settings};
    c.CheckVariants(u"ab\ncd&x;12?!--<ab\n9>&y;\n\nz<>7?x--y");
    EXPECT_EQ(c.differences, 0);
  }
  // An up-to scan of a class takes at least one character, so a rule led by
  // one cannot begin where the class does not: attempts at such characters
  // (and at stops) are predicted to fail, before and after the furthest
  // failure, under every mark.
  ParsoGrammar upTo;
  ASSERT_TRUE(upTo.LoadText(u"d ::= (a | b | c | e | f)+\na ::= U '!'\nU ::= [a-z]* / 'zz'\nb ::= '<' U? '>'\n"
                            u"c ::= V ';'\nV ::= (U | W)+\nW ::= '#' [0-9]+\ne ::= (U | '.') U* '?'\nf ::= G '='\nG ::= N+\n"
                            u"N ::= ([a-z] [0-9]*) | M\nM ::= ('%' U) | '^'\n",
                            u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&upTo, settings};
    // Predictions hold in both ways of matching: the text itself must match.
    EXPECT_EQ(c.Run(u"ab!<cd><>x#1y;#2;.?.b?az!<a>a1%cd^=%x=", false).substr(0, 3), "ok ");
    c.CheckVariants(u"ab!<cd><>x#1y;#2;.?.b?az!<a>a1%cd^=%x=");
    EXPECT_EQ(c.differences, 0);
  }
  // Groups tried where they cannot begin, past the furthest failure: those
  // of classes alone fail without recording anything, those that try a
  // literal or a named rule there record it.
  ParsoGrammar silent;
  ASSERT_TRUE(silent.LoadText(u"d ::= (a | b)+\na ::= 'x' ([0-9]+ N)* ([a-c]? [d-f])? ';'\n"
                              u"b ::= 'y' ([0-9]? 'z')? (M | [g-h])? ([0-9]* ([i-j] | [k-l]))? '.'\n"
                              u"N ::= [a-z]\nM ::= 'm' [0-9]\n",
                              u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&silent, settings};
    c.CheckVariants(u"x1a2bcd;x;xf;y.y1zm2.yzg.y7i.yk.");
    EXPECT_EQ(c.differences, 0);
  }

  // The same near the nesting limit, the choice one level below the rule
  // that keeps no children, nested ever deeper; with a terminal among the
  // alternatives, and with rules alone (the choice then ends its repetition
  // where its leading rule fails at once and no other can begin, as text
  // data ends at a tag).
  for (const char16_t* choice : {u"T ::= (R | P | '.')+\nR ::= [a-z]+\n", u"T ::= (R | P | D)+\nR ::= [a-z]* / '--'\nD ::= '.' [0-9]*\n"}) {
    SCOPED_TRACE(N(choice));
    ParsoGrammar nested;
    ASSERT_TRUE(nested.LoadText(u"d ::= x\nx ::= ('(' x ')') | ('[' y ']') | T\ny ::= T\n" + std::u16string(choice) +
                                    u"P ::= Q 'p'\nQ ::= V 'q'\nV ::= '!' 'v'\n",
                                u"g"));
    Comparison nearLimit{&nested, Settings{true, true, true}};
    for (int depth = ParsoParser::kMaxNestingDepth / 2 - 6; depth <= ParsoParser::kMaxNestingDepth / 2 + 2;
         ++depth) {
      for (const char16_t* inner : {u"ab.c", u".ab", u"!vqp", u"[ab.c]", u"[.ab]", u"[a!vqp]", u"ab)", u"[ab]]", u"a--b", u".1a"}) {
        nearLimit.Check(std::u16string(depth, u'(') + inner + std::u16string(depth, u')'));
      }
    }
    EXPECT_EQ(nearLimit.differences, 0);
  }
}

}  // namespace

namespace {

// The shortcuts against plain matching over the other shipped grammars and
// start rules the loaders use: the document type grammar (whole external
// subsets and the declarations of an internal one), the entity grammar and
// the regular expression grammar, and XML documents with an internal subset,
// references and declarations in odd places.
TEST(ParseEngine, ShortcutsMatchLikePlainMatchingInEveryGrammar) {
  struct Case {
    const char* grammar;
    Settings settings;
    const char16_t* startRule;
    std::vector<std::u16string> texts;
  };
  const std::vector<Case> cases = {
      {"gra_dtd.txt",
       Settings{true, true, true},
       nullptr,
       {u"<?xml version='1.0' encoding='UTF-8'?>\n<!ELEMENT a (b|c)*>\n<!ELEMENT b (#PCDATA|c)*>"
        u"<!ATTLIST a x CDATA #IMPLIED y (p|q) 'p' z ID #REQUIRED>\n<!ENTITY % e 'b'>"
        u"<!ENTITY f SYSTEM \"f.xml\" NDATA n><!NOTATION n PUBLIC 'pub'><!--c--><?p x?>"}},
      {"gra_dtd.txt",
       Settings{true, true, true},
       u"extSubsetDecl",
       {u"<!ELEMENT x (a,(b|c)+,d?)><!ELEMENT y EMPTY><!ELEMENT z ANY><!ELEMENT w (%e;)>"
        u"<!ATTLIST x a NMTOKENS #FIXED 'v w'><!ENTITY g \"&#60;&amp;\">"}},
      {"gra_ent.txt",
       Settings{true, true, true},
       nullptr,
       {u"<?xml encoding='UTF-8'?>text &amp; <a b='1'>x<![CDATA[y]]></a><!--c--><?q?>"}},
      {"gra_re.txt",
       Settings{false, false, true},
       u"regExp",
       {u"a|b*c+(d?|[e-g]{2,3})\\p{Lu}[^\\s\\d-[x]]\\.x{1,}", u"(([a]|b){0})|\\P{IsBasicLatin}?"}},
      {"gra_xml.txt",
       Settings{true, true, true},
       nullptr,
       {u"<!DOCTYPE r SYSTEM 'r.dtd' [\n<!ENTITY e '<x/>'><!ELEMENT r ANY><!--d-->\n]>"
        u"<r xml:space='preserve'>&e;&#x41;<![CDATA[]]]]><s/>\r\n</r><!--end--><?pi?>",
        u"<?xml version=\"1.0\" standalone='yes'?><a  b = \"&lt;\" c='&#9;'\n/>"}},
      // End tags whose names differ from the start tag's in letter case only,
      // or that hold white space: the end-name check compares them without
      // case, and its removal of the name empties the end tag.
      {"gra_xml.txt",
       Settings{true, true, false},
       nullptr,
       {u"<R><p:a xmlns:p='u'>t</p:a><A></a><b\u00e9></B\u00e9 ><c><!--x--></c\n><d>&e;</d></r>"}},
      {"gra_3dml.txt",
       Settings{true, true, false},
       nullptr,
       {u"<!-- w --><World a='1'>\n<Block/>t &amp;<b x=\"2\">u</B ><c></c\n></world >"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.grammar);
    const std::u16string text = ReadResource(test.grammar);
    if (text.empty()) GTEST_SKIP() << test.grammar << " not present";
    ParsoGrammar grammar;
    ASSERT_TRUE(grammar.LoadText(text, U(test.grammar))) << N(grammar.GetLoadError());
    Comparison c{&grammar, test.settings, test.startRule};
    for (const std::u16string& sample : test.texts) {
      // The sample itself is well formed, so its variants fail at many places.
      EXPECT_EQ(c.Run(sample, true).substr(0, 3), "ok ") << N(sample) << ": " << c.Run(sample, true);
      c.CheckVariants(sample);
    }
    EXPECT_EQ(c.differences, 0);
  }
}

}  // namespace

namespace {

// Each node holds its rule and text place in 32 bits each: the rule as its
// place in the table of live rules (reused once a grammar is gone), the text
// place counted from the text its arena block records. Trees of parsers that
// stand side by side, parsers that parse again (their block kept) and
// grammars made after others were dropped all read back their own rules and
// texts.
TEST(ParseEngine, NodesReadBackTheirRulesAndTextsAcrossParsersAndGrammars) {
  const char* grammar = "d ::= a+\na$ ::= 'x' b\nb$ ::= [y-z]+\n";
  struct Case {
    const char* first;
    const char* second;
    const char* firstTree;
    const char* secondTree;
  };
  const Case cases[] = {
      {"xyy", "xzxyz", "d(a(b:'yy'))", "d(a(b:'z') a(b:'yz'))"},
      {"xyxzzz", "xy", "d(a(b:'y') a(b:'zzz'))", "d(a(b:'y'))"},
  };
  EXPECT_EQ(GrammarRule::FromTableId(0), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    {
      // A grammar dropped before the others load, so that theirs reuse its places.
      ParsoGrammar dropped;
      ASSERT_TRUE(dropped.LoadText(U("q ::= 'a' 'b' 'c'\n"), u"g"));
    }
    ParsoGrammar g1, g2;
    ASSERT_TRUE(g1.LoadText(U(grammar), u"g1"));
    ASSERT_TRUE(g2.LoadText(U(grammar), u"g2"));
    ParsoParser p1(&g1), p2(&g2);
    const std::u16string t1 = U(c.first), t2 = U(c.second), old = U("xzzzz");
    ASSERT_TRUE(p1.Parse(old.data(), old.size()));  // its block is kept for the next parse
    ASSERT_TRUE(p1.Parse(t1.data(), t1.size()));
    ASSERT_TRUE(p2.Parse(t2.data(), t2.size()));
    EXPECT_EQ(Dump(p1.GetRoot()), c.firstTree);
    EXPECT_EQ(Dump(p2.GetRoot()), c.secondTree);
    EXPECT_EQ(p1.GetRoot()->rule, g1.GetRoot());
    EXPECT_EQ(p2.GetRoot()->rule, g2.GetRoot());
    EXPECT_EQ(p1.GetRoot()->firstChild->firstChild->rule, g1.FindRule(u"b"));
    EXPECT_EQ(p2.GetRoot()->firstChild->firstChild->rule, g2.FindRule(u"b"));
    EXPECT_EQ(p1.GetRoot()->textStart, t1.data());
    EXPECT_EQ(p2.GetRoot()->firstChild->firstChild->textStart, t2.data() + 1);
  }
}

}  // namespace

namespace {

// Takes the children of the watched nodes as they match: each offered child
// is kept (left in the tree), or taken together with those kept before it,
// whose dumps it records in order under their watched node. A watched node
// may hold others that took children before (a repeated path): its dump puts
// theirs back in place. Reads only what it is offered and the nodes in
// progress.
class RecordingSink : public ParseChildSink {
 public:
  explicit RecordingSink(int keepEvery) : keepEvery_(keepEvery) {}
  Answer OnChild(ParseNode* const* path, int count, ParseNode* child) override {
    ParseNode* watched = path[count - 1];
    ++offers_;
    deepest_ = std::max(deepest_, count);
    if (child->next) ADD_FAILURE() << "offered child has a sibling";
    if (keepEvery_ > 0 && offers_ % keepEvery_ == 0) return kKeep;
    std::vector<std::string> dumps;
    for (const ParseNode* held = watched->firstChild; held; held = held->next)
      dumps.push_back(Rebuilt(held, true));
    dumps.push_back(Rebuilt(child, true));
    std::vector<std::string>& taken = taken_[watched];
    taken.insert(taken.end(), dumps.begin(), dumps.end());
    return kTaken;
  }
  // The tree as it would stand had nothing been taken. `consume`: the
  // nodes are about to be freed, and their records go with them.
  std::string Rebuilt(const ParseNode* node, bool consume = false) {
    std::string out = node->rule->GetKind() == GrammarRule::kGroup ? "#" : N(node->rule->GetText());
    out += "@" + std::to_string(node->line);
    std::vector<std::string> parts;
    if (auto it = taken_.find(node); it != taken_.end()) {
      parts = it->second;
      if (consume) taken_.erase(it);
    }
    for (const ParseNode* c = node->firstChild; c; c = c->next) parts.push_back(Rebuilt(c, consume));
    if (parts.empty()) return out + ":'" + N(std::u16string_view(node->textStart, node->length)) + "'";
    out += '(';
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out + ')';
  }
  // Records of nodes the rebuilt tree did not hold: children handed over
  // by a node the parse then dropped.
  size_t Leftover() const { return taken_.size(); }
  int offers_ = 0;
  int deepest_ = 0;  // the longest path offered

 private:
  int keepEvery_;
  std::map<const ParseNode*, std::vector<std::string>> taken_;
};

struct StreamComparison {
  const ParsoGrammar* grammar;
  Settings settings;
  std::vector<const GrammarRule*> path;
  std::vector<const GrammarRule*> repeat = {};
  int differences = 0;
  int offers = 0;
  int deepest = 0;

  std::string Run(const std::u16string& text, bool shortcuts, int keepEvery, int batchChildren = 1,
                  int batchCharacters = 0) {
    ParsoParser p(grammar);
    p.SetFlatten(settings.flatten);
    p.SetEndNameRemoval(settings.endNameRemoval);
    p.SetCaseSensitive(settings.caseSensitive);
    p.SetShortcuts(shortcuts);
    RecordingSink sink(keepEvery);
    if (keepEvery >= 0) {
      EXPECT_TRUE(p.SetChildSink(&sink, path, batchChildren, batchCharacters, repeat));
    }
    const bool ok = p.Parse(text.data(), text.size());
    offers += sink.offers_;
    deepest = std::max(deepest, sink.deepest_);
    if (ok) {
      std::string tree = "ok " + sink.Rebuilt(p.GetRoot(), true);
      return sink.Leftover() ? tree + " and children of dropped nodes" : tree;
    }
    return "error " + N(p.GetErrorText()) + " at " + std::to_string(p.GetErrorOffset()) + " " +
           std::to_string(p.GetErrorLine()) + ":" + std::to_string(p.GetErrorColumn());
  }
  void Check(const std::u16string& text) {
    for (bool shortcuts : {true, false}) {
      const std::string whole = Run(text, shortcuts, -1);
      // Every child offered, or batches of three children or twelve characters.
      for (const int batch : {1, 3}) {
        for (int keepEvery : {0, 2, 3}) {
          const std::string streamed = Run(text, shortcuts, keepEvery, batch, batch == 1 ? 0 : 12);
          if (whole != streamed && ++differences <= 5) {
            ADD_FAILURE() << "text «" << N(text.substr(0, 200)) << "» shortcuts " << shortcuts
                          << " keep every " << keepEvery << " batch " << batch
                          << "\n whole:    " << whole << "\n streamed: " << streamed;
          }
        }
      }
    }
  }
  void CheckVariants(const std::u16string& text) {
    ForEachVariant(text, u" <>/=&!x", [this](const std::u16string& t) { Check(t); });
  }
};

// Children handed to a sink while the parse runs are the nodes the whole
// parse keeps in the watched node, in order, with their lines and in the
// form flattening gives them; the rest of the tree and every failure
// (message, offset, line, column) are as without a sink. Compared with the
// loader's settings and the engine's defaults, with and without the
// shortcuts, with a sink that keeps some children for a while, and with
// children offered one by one or in batches.
TEST(ParseEngine, ChildrenHandedOverAreWhatTheWholeParseKeeps) {
  ParsoGrammar xml;
  ASSERT_TRUE(xml.LoadText(ReadResource("gra_xml.txt"), u"gra_xml.txt"));
  const std::vector<const GrammarRule*> rootContent = {xml.GetRoot(), xml.FindRule(u"element"),
                                                       xml.FindRule(u"realElemTag"),
                                                       xml.FindRule(u"content")};
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    StreamComparison c{&xml, settings, rootContent};
    c.CheckVariants(
        u"<?xml version='1.0'?>\n<!DOCTYPE r [<!ATTLIST r a CDATA #IMPLIED>]>\n"
        u"<r a=\"1\">\r\n <e x=\"1\"/><f y=\"2\">t&#233;<![CDATA[c]]><!--c--><?p d?></f>"
        u"<!--d--><?q?><![CDATA[e]]>&amp;<g\th = '&lt;' >\n</g> </r>\n<!--z-->");
    c.CheckVariants(u"<r> </r>");
    c.CheckVariants(u"<r><s><t/></s>\n<s/></r>");
    EXPECT_EQ(c.differences, 0);
    EXPECT_GT(c.offers, 0);
  }

  // Flattening puts the children of a group, the only child of a rule, or
  // nothing in a child's place; a null step matches any rule; the watched
  // node fails after children were handed over (a required last element).
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= h? c\nh ::= 'h'\nc$ ::= (x | y | z | (w w) | v)* '.'\n"
                         u"x ::= 'x' K\ny ::= 'y'\nz$ ::= 'z' K\nw ::= 'w'\nv ::= u\nu ::= 'u' K\n"
                         u"K ::= [0-9]+\n",
                         u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    StreamComparison c{&g, settings, {nullptr, g.FindRule(u"c")}};
    c.CheckVariants(u"hx1yz22wwu3\nx4.");
    EXPECT_EQ(c.differences, 0);
    EXPECT_GT(c.offers, 0);
  }
}

// With a repeated path, the content of every element in progress is
// watched, at any depth: the children the sink takes at each depth, put back
// in place, are the whole parse's tree, and failures are as without a sink.
TEST(ParseEngine, ChildrenHandedOverAtEveryDepthAreWhatTheWholeParseKeeps) {
  ParsoGrammar xml;
  ASSERT_TRUE(xml.LoadText(ReadResource("gra_xml.txt"), u"gra_xml.txt"));
  const GrammarRule* elemTag = xml.FindRule(u"realElemTag");
  const GrammarRule* content = xml.FindRule(u"content");
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    StreamComparison c{&xml, settings, {xml.GetRoot(), xml.FindRule(u"element"), elemTag, content},
                       {nullptr, elemTag, content}};
    c.CheckVariants(u"<r a='1'>\n <s><t>x<u/>&amp;<v>y</v></t><!--c--></s><s b='2'>z</s> </r>");
    c.CheckVariants(u"<r><s> </s><s><t> </t></s></r>");
    EXPECT_EQ(c.differences, 0);
    // The contents three elements down offered children of their own.
    EXPECT_GE(c.deepest, 10);
  }
  // A round of one rule: a c that is a c's own element is watched; one
  // inside x or y is not (its parent is off the path, even right after a
  // watched sibling went deeper), and x fails after its c matched.
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= c\nc$ ::= '(' z? c? x? y? ')'\nx ::= '[' c ']'\n"
                         u"y ::= '[' c '>' ']'\nz ::= 'z' K?\nK ::= [0-9]+\n",
                         u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    StreamComparison c{&g, settings, {nullptr, g.FindRule(u"c")}, {g.FindRule(u"c")}};
    c.CheckVariants(u"(z1(z(z2))[(z(z3))>])");
    EXPECT_EQ(c.differences, 0);
    EXPECT_GT(c.deepest, 3);
  }
}

// Only a named sequence that checks no constraint, shares no prefix, and
// keeps its children and its node can be watched.
TEST(ParseEngine, ChildSinkWatchesOnlyPlainSequences) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= a | b | c | e\na ::= 'a' b\nb$ ::= K L { K = L }\nc$ ::= 'c' f*\n"
                         u"e ::= 'a' 'e'\nf$ ::= 'f' N\nK ::= [a-z]\nL ::= [a-z]\nN ::= [0-9]\n",
                         u"g"));
  RecordingSink sink(0);
  ParsoParser p(&g);
  struct Case {
    const char16_t* last;
    bool accepted;
  };
  for (const Case& c : {Case{u"d", false}, Case{u"b", false}, Case{u"K", false}, Case{u"a", false},
                        Case{u"c", true}}) {
    SCOPED_TRACE(N(c.last));
    EXPECT_EQ(p.SetChildSink(&sink, {g.GetRoot(), g.FindRule(c.last)}), c.accepted);
  }
  const std::u16string text = u"cf1f2";
  ASSERT_TRUE(p.Parse(text.data(), text.size()));
  EXPECT_EQ(sink.offers_, 2);
  ParsoParser plain(&g);
  ASSERT_TRUE(plain.Parse(text.data(), text.size()));
  EXPECT_EQ(sink.Rebuilt(p.GetRoot()), DumpWithLines(plain.GetRoot()));
  // In a batch of two, the sink is asked once, at the second child.
  RecordingSink batched(0);
  EXPECT_TRUE(p.SetChildSink(&batched, {g.GetRoot(), g.FindRule(u"c")}, 2, 1000));
  ASSERT_TRUE(p.Parse(text.data(), text.size()));
  EXPECT_EQ(batched.offers_, 1);
  EXPECT_EQ(batched.Rebuilt(p.GetRoot()), DumpWithLines(plain.GetRoot()));
  EXPECT_TRUE(p.SetChildSink(nullptr, {}));
  ASSERT_TRUE(p.Parse(text.data(), text.size()));
  EXPECT_EQ(sink.offers_, 2);
}

// A sink that stops the parse makes it fail.
TEST(ParseEngine, ChildSinkStopsTheParse) {
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= c\nc$ ::= f*\nf$ ::= 'f' N\nN ::= [0-9]\n", u"g"));
  struct Stop : ParseChildSink {
    Answer OnChild(ParseNode* const*, int, ParseNode*) override { return kStop; }
  } stop;
  ParsoParser p(&g);
  ASSERT_TRUE(p.SetChildSink(&stop, {nullptr, g.FindRule(u"c")}));
  const std::u16string text = u"f1f2";
  EXPECT_FALSE(p.Parse(text.data(), text.size()));
  EXPECT_EQ(N(p.GetErrorText()), "the parse was stopped");
}

// A reference after text is matched once and its match replayed where the
// same characters stand again (up to the first character no terminal of the
// reference takes, and the one after it) and the furthest failure stands
// alike against them. Replays must give what matching gives: texts that
// repeat references before and after other text, with the furthest failure
// at different places against them, references a longer try reads past,
// and every variant that breaks one.
TEST(ParseEngine, ReplayedReferencesMatchLikePlainMatching) {
  ParsoGrammar xml;
  ASSERT_TRUE(xml.LoadText(ReadResource("gra_xml.txt"), u"gra_xml.txt"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&xml, settings};
    c.CheckVariants(u"<r>a&lt; b&lt; &lt;&lt;c&lt;\n&lt;&#233;t&#233;t &#233;; &#xe9;&#xE9;x&#xe9;x</r>");
    c.CheckVariants(u"<r><s>&amp;&amp; </s>&amp;&amp; <s a='&amp;&amp; &amp;'>x&amp;x&amp;</s>&amp;</r>");
    c.CheckVariants(u"<r>&lt;abcdefghijklmnopqrstuvwxyz&lt;abcdefghijklmnopqrstuvwxyz&lt;ab&lt;ab</r>");
    EXPECT_EQ(c.differences, 0);
  }
  // A parser keeps what it remembers from one parse to the next, until a
  // setting that changes the matches changes: here a reference whose 'X'
  // only a case-insensitive parse takes, and the case setting turned.
  {
    const std::u16string text = u"<r>a&#X41; b&#X41; c</r>";
    ParsoParser kept(&xml);
    kept.SetFlatten(true);
    kept.SetEndNameRemoval(true);
    for (const bool caseSensitive : {false, true, false}) {
      kept.SetCaseSensitive(caseSensitive);
      ParsoParser fresh(&xml);
      fresh.SetFlatten(true);
      fresh.SetEndNameRemoval(true);
      fresh.SetCaseSensitive(caseSensitive);
      const bool freshOk = fresh.Parse(text.data(), text.size());
      EXPECT_EQ(kept.Parse(text.data(), text.size()), freshOk) << "case-sensitive " << caseSensitive;
      EXPECT_EQ(freshOk, !caseSensitive);
      EXPECT_EQ(kept.GetErrorOffset(), fresh.GetErrorOffset()) << "case-sensitive " << caseSensitive;
      EXPECT_EQ(N(kept.GetErrorText()), N(fresh.GetErrorText())) << "case-sensitive " << caseSensitive;
    }
  }
  // A reference whose first alternative reads past the end of the match
  // that the second makes, and a case-insensitive literal.
  ParsoGrammar g;
  ASSERT_TRUE(g.LoadText(u"d ::= '<' T '>'\nT ::= (Run | Ref)+\nRun ::= [a-z ]* / 'qq'\n"
                         u"Ref ::= ('&' Nm ';' '!' '!') | ('&' Nm ';') | ('%' 'K' [0-9]+)\nNm ::= [a-z]+\n",
                         u"g"));
  for (const Settings settings : {Settings{true, true, true}, Settings{}}) {
    Comparison c{&g, settings};
    c.CheckVariants(u"<a&ab;!x&ab;!!&ab;b&ab;!b&ab;!&ab;>");
    c.CheckVariants(u"<%k1 %K1 %k1%k12%k1>");
    EXPECT_EQ(c.differences, 0);
  }
}

}  // namespace
