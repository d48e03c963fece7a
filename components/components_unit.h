// The component layer's start and end: the engine component and the
// session "Default" exist from InitializeComponents until
// FinalizeComponents, before and after any program code uses them.
#pragma once

namespace brask::components {

class TBRDBEngine;
class TBRDBSession;

// Creates the engine component (one reference) and the default session.
// Calling it again does nothing.
void InitializeComponents();
// Frees the engine component, which frees every session. Never throws.
void FinalizeComponents();

// The program-wide engine component and default session (nullptr outside
// the two calls above).
TBRDBEngine* GetEngine();
TBRDBSession* GetDefaultSession();

}  // namespace brask::components
