// KTXPathProgram reads its shapes from compiled trees (which expressions are
// ".", "$name", steps, key() then steps, name() of the context node, the
// steps of a pattern, the names a check looks at), and answers its fast
// paths as the tree's own evaluation does.
#include "xpath/ktxpathprogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktxpathtest_util.h"
#include "platform/ktutf8.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"

namespace {

// A text compiled with no namespaces bound; `program` is null when it does
// not compile.
struct Compiled {
  KTXPathExpression expression;
  KTXPathProgram compiled;
  const KTXPathProgram* program = nullptr;
  // Initializes the expression with its own namespace map and URI list and the given restrictions.
  // It compiles in expression mode, and only on success hands the result to `compiled` and points
  // `program` at it.
  explicit Compiled(const char16_t* text, int restrictions = 0) {
    expression.Init(expression.GetNamespaceMap(), expression.GetUriList(), KTString(text), restrictions);
    // A failed compile returns here with `program` still null, so each test's ASSERT_TRUE on
    // `program` catches it before any use.
    if (!expression.Compile(true, KTXPathExpression::kModeExpr)) return;
    compiled.Take(expression);
    program = &compiled;
  }
};

// Converts an expression's UTF-16 text to UTF-8 so gtest can print it beside a failing check.
std::string Text(const char16_t* text) { return KTUtf16ToUtf8(text); }

// Compiles each text and checks the shape the program reads from its tree. The cases show what
// moves a text to kShapeTree: "$v" is kShapeVariable, but a prefix ("$p:v") or parentheses
// ("($v)") make it kShapeTree. A union of single steps such as "@*|node()" stays kShapeSteps with
// two steps. A key() call keeps kShapeKey only with a literal, ".", or one-step argument and child
// steps after it.
TEST(KTXPathProgramTest, ShapesComeFromTheTree) {
  using P = KTXPathProgram;
  // One row per text: the expected shape and, for steps and key shapes, the expected step count.
  const struct {
    const char16_t* text;
    int shape;
    size_t steps;
  } cases[] = {
      {u".", P::kShapeSelf, 0},
      {u" . ", P::kShapeSelf, 0},
      {u"..", P::kShapeTree, 0},
      {u"$v", P::kShapeVariable, 0},
      {u"$p:v", P::kShapeTree, 0},
      {u"($v)", P::kShapeTree, 0},
      {u"item", P::kShapeSteps, 1},
      {u"@id", P::kShapeSteps, 1},
      {u"*", P::kShapeSteps, 1},
      {u"text()", P::kShapeSteps, 1},
      {u"node()", P::kShapeSteps, 1},
      {u"@*|node()", P::kShapeSteps, 2},
      {u"* | text()", P::kShapeSteps, 2},
      {u"@text()", P::kShapeTree, 0},
      {u"comment()", P::kShapeTree, 0},
      {u"item[1]", P::kShapeTree, 0},
      {u"child::item", P::kShapeTree, 0},
      {u"p:item", P::kShapeTree, 0},
      {u"item/name", P::kShapeTree, 0},
      {u"key('k', @ref)", P::kShapeKey, 1},
      {u"key('k', .)/name/@id", P::kShapeKey, 3},
      {u"key('k', 'lit')", P::kShapeKey, 1},
      {u"key('k', ../@ref)", P::kShapeTree, 0},
      {u"key('k', @ref)//name", P::kShapeTree, 0},
      {u"key($k, @ref)", P::kShapeTree, 0},
      {u"count(item)", P::kShapeTree, 0},
  };
  for (const auto& c : cases) {
    Compiled compiled(c.text);
    ASSERT_TRUE(compiled.program) << Text(c.text);
    EXPECT_EQ(compiled.program->GetShape(), c.shape) << Text(c.text);
    // Step counts are compared only for the two shapes that carry steps. For key shapes the table
    // expects 1 for a bare key() call and 3 for "key('k', .)/name/@id".
    if (c.shape == P::kShapeSteps || c.shape == P::kShapeKey) {
      EXPECT_EQ(compiled.program->StepCount(), c.steps) << Text(c.text);
    }
  }
  // For a key with a literal argument, Name() gives the key's name and KeyLiteral() the literal,
  // even with a trailing "/@id" step.
  Compiled key(u"key('k', 'lit')/@id");
  EXPECT_EQ(U8(key.program->Name()), "k");
  EXPECT_EQ(key.program->GetKeyArgument(), P::kArgumentLiteral);
  EXPECT_EQ(U8(key.program->KeyLiteral()), "lit");
  // For a variable shape, Name() gives the variable's name without the "$".
  Compiled variable(u"$count");
  EXPECT_EQ(U8(variable.program->Name()), "count");
  EXPECT_TRUE(variable.program->ReadsVariables());
  // A plain step reads no variables. A variable only inside a predicate ("item[$n]") is still
  // reported by NamesVariables().
  EXPECT_FALSE(Compiled(u"item").program->ReadsVariables());
  EXPECT_TRUE(Compiled(u"item[$n]").program->NamesVariables());
}

// ReadSimpleSelect accepts only ".", an unprefixed name, or "@name", with spaces allowed around
// the tokens. It rejects axes, prefixes, predicates, wildcards, node tests, parentheses, unions
// and variables. The second table checks that name(), local-name() and normalize-space() are
// recognized only with no argument or "." and without a prefix or predicate.
TEST(KTXPathProgramTest, SimpleSelectsAndContextFunctions) {
  const struct {
    const char16_t* text;
    bool simple;
    bool self;
    bool attribute;
  } cases[] = {
      {u".", true, true, false},
      {u" . ", true, true, false},
      {u"item", true, false, false},
      {u"@id", true, false, true},
      {u"@ id", true, false, true},
      {u"and", true, false, false},  // a name test at an operand's place
      {u"..", false, false, false},
      {u"item[1]", false, false, false},
      {u"p:item", false, false, false},
      {u"child::item", false, false, false},
      {u"item/name", false, false, false},
      {u"*", false, false, false},
      {u"node()", false, false, false},
      {u"text()", false, false, false},
      {u"(item)", false, false, false},
      {u"item | @id", false, false, false},
      {u"$v", false, false, false},
  };
  for (const auto& c : cases) {
    Compiled compiled(c.text);
    ASSERT_TRUE(compiled.program) << Text(c.text);
    KTSimpleSelect select;
    EXPECT_EQ(compiled.program->ReadSimpleSelect(select), c.simple) << Text(c.text);
    // IsSelf and IsAttribute are read only when the select was accepted, since a rejected text
    // leaves `select` unspecified for these checks.
    if (!c.simple) continue;
    EXPECT_EQ(select.IsSelf(), c.self);
    EXPECT_EQ(select.IsAttribute(), c.attribute);
  }
  using Function = KTSimpleSelect::ContextFunction;
  const struct {
    const char16_t* text;
    Function function;
  } functions[] = {
      {u"name()", Function::kName},
      {u"name(.)", Function::kName},
      {u" name ( . ) ", Function::kName},
      {u"local-name()", Function::kLocalName},
      {u"local-name(.)", Function::kLocalName},
      {u"normalize-space()", Function::kNormalizeSpace},
      {u"normalize-space( . )", Function::kNormalizeSpace},
      {u"name(..)", Function::kNone},
      {u"name(item)", Function::kNone},
      {u"local-name(*)", Function::kNone},
      {u"p:local-name()", Function::kNone},
      {u"name()[1]", Function::kNone},
      {u"p:name()", Function::kNone},
      {u"normalize-space('a')", Function::kNone},
      {u"normalize-space(., .)", Function::kNone},
      {u"p:normalize-space(.)", Function::kNone},
      {u"string(.)", Function::kNone},
  };
  // Each row compiles its own text. A row expecting kNone still needs a compilable text, because
  // `program` is dereferenced here without a null check.
  for (const auto& c : functions)
    EXPECT_EQ(Compiled(c.text).program->GetContextFunction(), c.function) << Text(c.text);
}

// root(r(@id @n, ' ', item('one'), b(item('two') @id), ' x ', item(''),
// #comment, text()-only c('  a  b ')))
struct FastTree {
  // Owns every node of the fixture; the raw pointers below stay valid only while the fixture
  // lives.
  KTTestTree tree;
  KTXPathNode* r;
  // The nodes each expression is evaluated at.
  std::vector<KTXPathNode*> contexts;
  FastTree() {
    r = tree.Element(nullptr, u"r");
    tree.Attribute(r, u"id", u"r1");
    tree.Attribute(r, u"n", u"7");
    tree.Text(r, u" ");
    tree.TextElement(r, u"item", u"one");
    KTXPathNode* b = tree.Element(r, u"b");
    tree.Attribute(b, u"id", u"b1");
    tree.TextElement(b, u"item", u"two");
    tree.Text(r, u" x ");
    // An item element with no children, so its string value is empty.
    tree.Element(r, u"item");
    // Adds a comment node under r, which "*", "text()" and the item selections must skip.
    tree.Add(r, kXPathComment, nullptr, u"c");
    KTXPathNode* c = tree.TextElement(r, u"c", u"  a  b ");
    // The contexts cover the root, an element with attributes and mixed children, a nested
    // element, a text-only element and a text node. Each fast path is therefore compared where it
    // selects several nodes, one node, or none.
    contexts = {tree.Root(), r, b, c, c->GetChild(0)};
  }
};

// The string value of an XPath value, as UTF-8, for comparison.
std::string StringOf(const KTXPathValue& value) {
  KTString text;
  value.ToString(&text);
  return U8(text);
}

// Writes each item as "node position@item position ", so the comparison catches the wrong nodes, a
// wrong order and wrong item positions.
std::string Items(const KTXPathValue& value) {
  std::string out;
  for (const KTXPathNodeItem& item : value.Items())
    out += std::to_string(item.GetNode()->GetPosition()) + "@" + std::to_string(item.GetPosition()) + " ";
  return out;
}

// For each text, one compilation answers through the program's fast paths and a second is
// evaluated through its tree. The fast answer must match the tree's answer at every fixture
// context.
TEST(KTXPathProgramTest, FastPathsAnswerAsTheTreeDoes) {
  FastTree fixture;
  const char16_t* texts[] = {u".",     u"item",      u"@id",          u"@*",           u"*",
                             u"text()", u"node()",   u"@*|node()",    u"text() | *",   u"item|b|@n",
                             u"b",     u"@missing",  u"name()",       u"name(.)",      u"normalize-space()",
                             u"normalize-space(.)"};
  for (const char16_t* text : texts) {
    // Two separate compilations of the same text keep the program used for fast paths apart from
    // the one attached to an expression for evaluation.
    Compiled fast(text);
    Compiled slow(text);
    ASSERT_TRUE(fast.program && slow.program) << Text(text);
    const KTXPathProgram& program = *fast.program;
    for (KTXPathNode* node : fixture.contexts) {
      KTXPathValue expected;
      slow.program->AttachTo(slow.expression, KTXPathExpression::kModeExpr);
      // The tree's own evaluation at the node gives the expected value.
      ASSERT_TRUE(slow.expression.Evaluate(node, node, &expected, nullptr, 1, 1, true)) << Text(text);
      const std::string where = Text(text) + " at node " + std::to_string(node->GetPosition());
      // Self and steps shapes are compared as node selections. Every other text in the list is a
      // context function, which the else branch asserts and then compares as a string.
      if (program.GetShape() == KTXPathProgram::kShapeSelf || program.GetShape() == KTXPathProgram::kShapeSteps) {
        KTXPathValue got;
        program.SelectFrom(KTXPathNodeItem(node, 1), &got);
        EXPECT_EQ(Items(got), Items(expected)) << where;
        // Count, first node and string value are checked only for programs of at most one step, so
        // unions such as "@*|node()" are compared through SelectFrom alone.
        if (program.StepCount() <= 1) {
          EXPECT_EQ(program.CountSelected(node), static_cast<int>(expected.ItemCount())) << where;
          const KTXPathNode* first = program.FirstSelected(node);
          // The first node selected must be the first item of the tree's result, or null when that
          // result is empty.
          EXPECT_EQ(first, expected.ItemCount() > 0 ? expected.Items()[0].GetNode() : nullptr) << where;
          KTString string;
          int length = 0;
          // The string value of the first selected node must equal the string value of the whole
          // result. For example, "item" at r selects the item holding "one" and the empty item, so
          // both sides give "one". When nothing is selected, `string` stays empty.
          if (first) KTXPathFunctionLibrary::AppendStringValue(first, string, length);
          EXPECT_EQ(U8(string), StringOf(expected)) << where;
        }
      } else {
        ASSERT_NE(program.GetContextFunction(), KTSimpleSelect::ContextFunction::kNone) << Text(text);
        KTString got;
        program.StringOfContextFunction(node, got);
        EXPECT_EQ(U8(got), StringOf(expected)) << where;
      }
    }
  }
}

// ReadPattern turns a pattern's tree into an anchor and a list of steps, and refuses unions and
// parent steps. FindPatternProblem, checked in the second table, reports whether a text is not a
// usable pattern and, for a disallowed axis, which axis it is.
TEST(KTXPathProgramTest, PatternStepsComeFromTheTree) {
  const struct {
    const char16_t* text;
    bool read;
    int anchor;
    std::string steps;  // per step: @ for the attribute axis, / or // before it, test, name, [ ] for predicates
  } cases[] = {
      {u"item", true, KTXPathPatternShape::kRelative, "name:item "},
      {u"/", true, KTXPathPatternShape::kRoot, ""},
      {u"/doc/item", true, KTXPathPatternShape::kRoot, "name:doc name:item "},
      {u"//item", true, KTXPathPatternShape::kDescendant, "//name:item "},
      {u"a//b/@c", true, KTXPathPatternShape::kRelative, "name:a //name:b @name:c "},
      {u"p:*", true, KTXPathPatternShape::kRelative, "ns:p: "},
      {u"attribute::p:x", true, KTXPathPatternShape::kRelative, "@name:p:x "},
      {u"item[1]", true, KTXPathPatternShape::kRelative, "name:item[] "},
      {u"processing-instruction('x')", true, KTXPathPatternShape::kRelative, "pi:x "},
      {u"text()", true, KTXPathPatternShape::kRelative, "text: "},
      {u"id('a')", true, KTXPathPatternShape::kIdKey, ""},
      {u"key('k', 'v')//b", true, KTXPathPatternShape::kIdKey, "//name:b "},
      {u"a | b", false, KTXPathPatternShape::kRelative, ""},
      {u"a/..", false, KTXPathPatternShape::kRelative, ""},
  };
  for (const auto& c : cases) {
    Compiled compiled(c.text);
    ASSERT_TRUE(compiled.program) << Text(c.text);
    KTXPathPatternShape shape;
    EXPECT_EQ(compiled.program->ReadPattern(shape), c.read) << Text(c.text);
    // Anchor and steps are compared only when the text was read as a pattern.
    if (!c.read) continue;
    EXPECT_EQ(shape.anchor, c.anchor) << Text(c.text);
    std::string steps;
    for (const KTPatternStep& step : shape.steps) {
      if (step.attributeAxis) steps += "@";
      if (step.descendant) steps += "//";
      // Indexed by step.test, so this list must follow the order of the test values the pattern
      // steps use.
      static const char* const kTests[] = {"name", "ns", "any", "node", "text", "comment", "pi"};
      steps += kTests[step.test];
      steps += ":";
      // A prefix prints before the local name. "p:*" has the "ns" test, prefix p and an empty
      // local part, which gives "ns:p: ".
      if (!step.prefix.IsEmpty()) steps += U8(step.prefix) + ":";
      steps += U8(step.local);
      if (step.hasPredicates) steps += "[]";
      steps += " ";
    }
    EXPECT_EQ(steps, c.steps) << Text(c.text);
  }
  // "a/b" has no problem. "a/.." and "a/following::b" are flagged with the axis they use. "a + 1"
  // is flagged without an axis.
  const struct {
    const char16_t* text;
    bool found;
    bool wrongAxis;
    const char* axis;
  } problems[] = {
      {u"a/b", false, false, ""},
      {u"a/..", true, true, "parent::"},
      {u"a/following::b", true, true, "following::"},
      {u"a + 1", true, false, ""},
  };
  for (const auto& c : problems) {
    // Uses the program directly, since every text in this table compiles.
    const KTXPathProgramProblem problem = Compiled(c.text).program->FindPatternProblem();
    EXPECT_EQ(problem.found, c.found) << Text(c.text);
    EXPECT_EQ(problem.wrongAxis, c.wrongAxis) << Text(c.text);
    EXPECT_EQ(U8(problem.axis), c.axis) << Text(c.text);
  }
}

// Records what the program names, one line each.
class Recorder : public KTXPathNameVisitor {
 public:
  // Accumulates one line per visited name, in visit order.
  std::string seen;
  // Records the called name, its argument count, and the position the visitor reports.
  void FunctionCall(std::u16string_view prefix, std::u16string_view local, int count, int position) override {
    seen += "call " + Name(prefix, local) + "/" + std::to_string(count) + " at " + std::to_string(position) + "\n";
  }
  // Also records how the reference was written, as WrittenReference gives it, for example "$q:v".
  void VariableReference(const VariableReferenceNode* reference, std::u16string_view prefix,
                         std::u16string_view local, int position) override {
    seen += "var " + Name(prefix, local) + " as " + U8(KTXPathProgram::WrittenReference(reference)) + " at " +
            std::to_string(position) + "\n";
  }
  // Reached only for prefixed tests and prefix wildcards; an unprefixed test such as "item" yields
  // no line.
  void PrefixedNameTest(std::u16string_view prefix, std::u16string_view local, int position) override {
    seen += "test " + Name(prefix, local) + " at " + std::to_string(position) + "\n";
  }

 private:
  // Joins prefix and local part with ":", or gives the local part alone when the prefix is empty.
  static std::string Name(std::u16string_view prefix, std::u16string_view local) {
    return prefix.empty() ? KTUtf16ToUtf8(local) : KTUtf16ToUtf8(prefix) + ":" + KTUtf16ToUtf8(local);
  }
};

// The expected positions count back from the end of the text. In "$q:v + count(b:c)", which is 17
// characters long, "$q:v" starts 17 characters before the end, "count" 10 and "b:c" 4. Calls are
// visited before their arguments, and names are visited left to right.
TEST(KTXPathProgramTest, NamesAreVisitedInTextOrder) {
  const struct {
    const char16_t* text;
    const char* seen;
  } cases[] = {
      {u"item", ""},
      {u"concat($a, p:f(), x:*)",
       "call concat/3 at 22\nvar a as $a at 15\ncall p:f/0 at 11\ntest x:* at 4\n"},
      {u"$q:v + count(b:c)", "var q:v as $q:v at 17\ncall count/1 at 10\ntest b:c at 4\n"},
      {u"f(1, 2)[$n]", "call f/2 at 11\nvar n as $n at 3\n"},
      // Trees whose only names are a prefixed test, a prefix wildcard or a
      // call without arguments, beside ones with none.
      {u"p:a", "test p:a at 3\n"},
      {u"a/@q:*", "test q:* at 3\n"},
      {u"last()", "call last/0 at 6\n"},
      {u"@id | a/b | 'x' | 1", ""},
      // Names under named axes, node type tests, literals and numbers are
      // none: only the test, the call and the reference count.
      {u"child::p:a[f('$x()', 1.5)]/processing-instruction('p:q')[$v]",
       "test p:a at 53\ncall f/2 at 49\nvar v as $v at 3\n"},
  };
  // Every text here compiles, so the program is used without a null check.
  for (const auto& c : cases) {
    Recorder recorder;
    Compiled(c.text).program->VisitNames(recorder);
    EXPECT_EQ(recorder.seen, c.seen) << Text(c.text);
  }
}

// The shape of a tree with each node's position and role: what a copy
// must keep for the evaluation and for the places its errors name.
std::string ShapeWithPlaces(const KTXPathAstNode* node) {
  // Encodes kind, source position, role, token text and invariant slot. Two trees match only if
  // all of these agree node for node.
  std::string text = std::to_string(node->GetKind()) + "@" + std::to_string(node->SourcePosition()) + "r" +
                     std::to_string(node->GetRole()) + ":" + KTUtf16ToUtf8(node->TokenText()) +
                     "/" + std::to_string(node->InvariantSlot());
  // Leaves print without parentheses; other nodes list their children space-separated inside them.
  if (node->ChildCount() == 0) return text;
  text += "(";
  for (int i = 0; i < node->ChildCount(); ++i) text += (i ? " " : "") + ShapeWithPlaces(node->ChildAt(i));
  return text + ")";
}

// CopyOf must give a tree with the same shape and places as the compiled one and the same readings
// from every accessor, while being a distinct tree. Later blocks check which nodes the copy shares
// with the original, that the copy outlives it, and that the copy resolves variables on its own.
TEST(KTXPathProgramTest, CopyIsTheTreeACompileGives) {
  const char16_t* texts[] = {u"$v",          u"concat($a, 'x', $b)", u"item[@id = $v]/b | $w",
                             u"count(*) + $n * 2", u"key('k', $v)[current()/@n = $n]", u"name(.)",
                             u"  @id  ",     u"key('k', @ref)/name/@id", u"key('k', 'x')", u"key('k', .)",
                             u"@a | b | text()", u"$p:v", u"normalize-space()", u"p:a"};
  for (const char16_t* text : texts) {
    Compiled compiled(text);
    ASSERT_TRUE(compiled.program) << Text(text);
    KTXPathProgram copy;
    copy.CopyOf(*compiled.program);
    KTXPathExpression original;
    KTXPathExpression copied;
    compiled.program->AttachTo(original, KTXPathExpression::kModeExpr);
    copy.AttachTo(copied, KTXPathExpression::kModeExpr);
    // The copy must have its own root, not reuse the original's.
    ASSERT_NE(original.GetTree(), copied.GetTree()) << Text(text);
    EXPECT_EQ(ShapeWithPlaces(copied.GetTree()), ShapeWithPlaces(original.GetTree())) << Text(text);
    EXPECT_EQ(copy.GetShape(), compiled.program->GetShape()) << Text(text);
    EXPECT_EQ(copy.ReadsVariables(), compiled.program->ReadsVariables()) << Text(text);
    EXPECT_EQ(copy.GetContextFunction(), compiled.program->GetContextFunction()) << Text(text);
    EXPECT_EQ(U8(copy.Name()), U8(compiled.program->Name())) << Text(text);
    EXPECT_EQ(copy.StepCount(), compiled.program->StepCount()) << Text(text);
    EXPECT_EQ(copy.GetKeyArgument(), compiled.program->GetKeyArgument()) << Text(text);
    EXPECT_EQ(U8(copy.KeyLiteral()), U8(compiled.program->KeyLiteral())) << Text(text);
    Recorder seenInCopy, seenInOriginal;
    copy.VisitNames(seenInCopy);
    compiled.program->VisitNames(seenInOriginal);
    EXPECT_EQ(seenInCopy.seen, seenInOriginal.seen) << Text(text);
  }
  // The copy's own nodes are its references and the nodes above them; every
  // other subtree, which holds nothing of a place, is the original's.
  {
    // Depth-first search with an explicit stack; true as soon as any node below `top`, or `top`
    // itself, is a variable reference.
    const auto holdsReference = [](const KTXPathAstNode* top) {
      std::vector<const KTXPathAstNode*> work{top};
      while (!work.empty()) {
        const KTXPathAstNode* node = work.back();
        work.pop_back();
        if (node->GetKind() == kAstVariableReference) return true;
        for (int i = 0; i < node->ChildCount(); ++i) work.push_back(node->ChildAt(i));
      }
      return false;
    };
    // Holds three references ($a, $n, $m) and subtrees without any, such as 'x', f(b/c) and
    // d[e]/g.
    Compiled compiled(u"concat($a, 'x', f(b/c))[$n = 1] | d[e]/g | $m");
    ASSERT_TRUE(compiled.program);
    KTXPathProgram copy;
    copy.CopyOf(*compiled.program);
    KTXPathExpression original;
    KTXPathExpression copied;
    compiled.program->AttachTo(original, KTXPathExpression::kModeExpr);
    copy.AttachTo(copied, KTXPathExpression::kModeExpr);
    ASSERT_NE(copied.GetTree(), original.GetTree());
    // Walks both trees in step but descends only into children holding a reference. A child
    // without one is expected to be the very same node in both trees, so it is counted as shared
    // instead.
    std::vector<std::pair<const KTXPathAstNode*, const KTXPathAstNode*>> pairs{{copied.GetTree(), original.GetTree()}};
    int shared = 0;
    int references = 0;
    while (!pairs.empty()) {
      auto [mine, theirs] = pairs.back();
      pairs.pop_back();
      ASSERT_EQ(mine->ChildCount(), theirs->ChildCount());
      references += theirs->GetKind() == kAstVariableReference;
      for (int i = 0; i < mine->ChildCount(); ++i) {
        const bool own = holdsReference(theirs->ChildAt(i));
        // A child differs between the trees exactly when it holds a reference.
        EXPECT_EQ(mine->ChildAt(i) != theirs->ChildAt(i), own) << "kind " << theirs->ChildAt(i)->GetKind();
        if (own)
          pairs.emplace_back(mine->ChildAt(i), theirs->ChildAt(i));
        else
          ++shared;
      }
    }
    // All three references lie on paths the walk descends, so each is counted once.
    EXPECT_EQ(references, 3);
    EXPECT_GT(shared, 0);
    // Freeing the original leaves the copy whole.
    const std::string shape = ShapeWithPlaces(copied.GetTree());
    // Replacing the original program with an empty one must leave the copy's tree, including the
    // subtrees it shared, unchanged.
    compiled.compiled = KTXPathProgram();
    EXPECT_EQ(ShapeWithPlaces(copied.GetTree()), shape);
  }
  // The copy's references are its own: resolving one leaves the other's.
  Compiled variable(u"$v");
  KTXPathProgram copy;
  copy.CopyOf(*variable.program);
  std::vector<const VariableReferenceNode*> references;
  // Derives from Recorder so calls and tests are still recorded, and additionally keeps each
  // reference node the copy visits.
  struct Collect : Recorder {
    std::vector<const VariableReferenceNode*>* out;
    void VariableReference(const VariableReferenceNode* reference, std::u16string_view, std::u16string_view,
                           int) override {
      out->push_back(reference);
    }
  } collect;
  collect.out = &references;
  copy.VisitNames(collect);
  ASSERT_EQ(references.size(), 1u);
  // Resolving the copy's reference to slot 3 must show in the copy's VariableSlot. The original
  // still reports -1, so the two programs hold distinct reference nodes.
  KTXPathProgram::ResolveVariable(references[0], nullptr, 3);
  EXPECT_EQ(copy.VariableSlot(), 3);
  EXPECT_EQ(variable.program->VariableSlot(), -1);
  // An empty program copies as empty.
  KTXPathProgram empty;
  KTXPathProgram emptyCopy;
  // Copying a program that was never compiled gives a program that reports it is not compiled.
  emptyCopy.CopyOf(empty);
  EXPECT_FALSE(emptyCopy.IsCompiled());
}

}  // namespace
