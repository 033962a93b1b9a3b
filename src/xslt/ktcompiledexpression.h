// KTCompiledExpression: one expression or pattern of the stylesheet as the
// compiler leaves it in the records: the XPath layer's compiled program, and
// the simple shapes it read once, which the processor answers without
// running it.
// KTCompiledValueTemplate: an attribute value template cut into its runs.
#pragma once

#include <memory>
#include <vector>

#include "core/ktstring.h"
#include "xpath/ktxpathprogram.h"
#include "xpath/ktxpathsimpleselect.h"
#include "xpath/ktxpathvalue.h"
#include "xslt/ktxslterror.h"

struct KTCompiledExpression {
  // Shapes of `shape`.
  static constexpr int kShapeTree = KTXPathProgram::kShapeTree;
  static constexpr int kShapeSelf = KTXPathProgram::kShapeSelf;          // "."
  static constexpr int kShapeVariable = KTXPathProgram::kShapeVariable;  // "$name"
  static constexpr int kShapeSteps = KTXPathProgram::kShapeSteps;  // child or attribute steps, alone or in a union
  static constexpr int kShapeKey = KTXPathProgram::kShapeKey;  // "key('name', argument)", then steps

  // The text as written (errors of the evaluation show it trimmed): the key
  // of the map that shares it while compiling, else `ownText`.
  const KTString* text = &ownText;
  KTString ownText;
  int restrictions = 0;
  // Empty (not IsCompiled) only for an error kept for the evaluation.
  KTXPathProgram program;
  // A text that did not compile in a forwards-compatible part of the
  // stylesheet: the error waits for the evaluation (XSLT 1.0 §2.5).
  std::unique_ptr<KTXSLTError> error;
  // Whether the program refers to a variable (read for xsl:number patterns).
  bool namesVariables = false;
  // Set by the compiler once the static check of the tree passed with an
  // outcome that holds wherever the text stands (no prefix to resolve, no
  // variable reference to keep): a text shared by many instructions is then
  // walked once, not once per instruction. It fills padding beside the flag
  // above, so the record does not grow.
  mutable bool checkedEverywhere = false;
  // Whether the program holds a variable reference: a place of the
  // stylesheet then compiles a program of its own, whose references the
  // compile resolves to the slots visible there (KTVariableSlots).
  bool readsVariables = false;

  // The program's shape (KTXPathProgram::GetShape): ".", "$name", one step
  // or a union of steps of the child or attribute axis with the tests
  // node(), *, text() or a name, or key() followed by such steps; the
  // processor answers those without running the program's tree.
  int shape = kShapeTree;
  // The shapes key tables and sort keys read nodes with (".", "name",
  // "@name", "text()"); `simpleSelect` holds one when `hasSimpleSelect`.
  bool hasSimpleSelect = false;
  KTSimpleSelect simpleSelect;
  // "name()" or "name(.)".
  bool isNameOfContext = false;
  // That or another function of the context node alone (see
  // KTSimpleSelect::ContextFunctionOf), which value-of and attribute value
  // templates read from the node.
  KTSimpleSelect::ContextFunction contextFunction = KTSimpleSelect::ContextFunction::kNone;
};

// An attribute value template: literal runs (a doubled brace read as one)
// and the compiled expressions between braces, in order.
struct KTCompiledValueTemplate {
  struct Part {
    KTString literal;
    const KTCompiledExpression* expression = nullptr;  // null: the literal run
  };
  std::vector<Part> parts;
  // A text without braces: the value is the attribute's own.
  bool plain = true;
  // A template that did not compile in a forwards-compatible part of the
  // stylesheet: the error waits for the evaluation.
  std::unique_ptr<KTXSLTError> error;
};
