// KTXPathVariableSlot: where the compile resolved one variable reference,
// kept in the reference's node and read through the compiled program
// without a call.
#pragma once

struct KTXPathVariableSlot {
  // The body of the local binding (null for a top-level one) and the slot
  // in it; -1: no slot, the name is looked up.
  const void* scope = nullptr;
  int slot = -1;
  bool resolved = false;
};
