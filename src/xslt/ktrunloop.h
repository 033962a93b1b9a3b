// KTRunTransformation and KTStepToEnd: the run loop of one transformation,
// shared by the front end and the tests: prepare the processor for a
// stylesheet and a source, then step it until its frame stack is empty.
// Serialising the result is left to the caller.
//
// The loop is the one place where the depth limits of a run are checked
// (KTRunLimits): the number of templates being run against -xslstack and
// the frames against the memory they may take, before the first step and
// then before every step taken beyond the quiet depths, the frames and
// templates within which the check passes and counts nothing. Within them
// KTXSLTProcessor::StepWithin steps on without the check and returns to
// the loop as soon as the stack is deeper, so the check is asked before
// any step it could refuse or count. Executors may do the work of frames
// in place (MayRunInPlace) only where every step left out would have stayed
// within the quiet depths: the limits hold for every run, in place or not.
#pragma once

#include <functional>

class KTXPathNode;
class KTXSLTProcessor;

enum class KTRunEnd {
  kFinished,    // the frame stack emptied and the last step did work
  kStepFailed,  // a step reported failure, or no step ran
  kTerminated,  // an xsl:message with terminate="yes" ended the run
  kStopped,     // the caller's check refused the next step
  kTooDeep,     // more templates were being run than the limit allows
  kOverMemory,  // more frames than the limit allows, or the memory watch refused
};

// Asked before every step (the first right after Prepare); false stops the
// run there.
using KTStepCheck = std::function<bool()>;

// Depths within which the caller's check is known to pass and to change
// nothing: with them, the check is asked before the first step and then only
// before a step at which the frame stack is deeper than `frames` or more
// templates are being run than `templates`. A step costs a few compares
// instead of a call.
struct KTStepCheckBounds {
  int frames;
  int templates;
};

// The limits KTStepToEnd checks (before each step beyond the quiet
// depths): the most templates run
// at once (-xslstack: the template call depth; beyond it the run ends with
// kTooDeep) and the most frames (kOverMemory). Past `watchBeyond`
// templates, `overMemory` (when given) is asked every kWatchEvery steps,
// and ends the run with kOverMemory when it says so; `startWatch` is called
// once before the first step, so that the watch can measure from there.
struct KTRunLimits {
  static constexpr unsigned kWatchEvery = 4096;
  int templates = 0;
  int frames = 0;
  int watchBeyond = 0;
  std::function<void()> startWatch;
  std::function<bool()> overMemory;
};

// Steps a prepared (or started) processor until its frame stack is empty
// or a limit is passed (the processor then stands as at the step the check
// refused).
KTRunEnd KTStepToEnd(KTXSLTProcessor& processor, const KTRunLimits& limits);

// Steps a prepared (or started) processor until its frame stack is empty.
// KTXSLTError from a step passes through, the frame stack left as it was
// when the error was raised.
KTRunEnd KTStepToEnd(KTXSLTProcessor& processor, const KTStepCheck& beforeStep = {},
                     const KTStepCheckBounds* quietWithin = nullptr);

// Prepares the processor for the two trees and steps it to the end within
// the limits; a KTXSLTError of Prepare passes through too.
KTRunEnd KTRunTransformation(KTXSLTProcessor& processor, KTXPathNode* stylesheetRoot, KTXPathNode* sourceRoot,
                             const KTRunLimits& limits);

// Prepares the processor for the two trees and steps it to the end; a
// KTXSLTError of Prepare passes through too.
KTRunEnd KTRunTransformation(KTXSLTProcessor& processor, KTXPathNode* stylesheetRoot, KTXPathNode* sourceRoot,
                             const KTStepCheck& beforeStep = {}, const KTStepCheckBounds* quietWithin = nullptr);
