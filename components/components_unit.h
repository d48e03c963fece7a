// The component layer's start and end: the engine component and the
// session "Default" exist from InitializeComponents until
// FinalizeComponents, before and after any program code uses them.
#pragma once

#include <cstdint>
#include <exception>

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

// The engine's error code an exception carries (the engine's errors are
// ordinary exceptions to the program); 0 for any other exception.
uint16_t EngineErrorCode(const std::exception& error);
// Codes the program tells apart.
inline constexpr uint16_t kErrorNoTableRights = 10498;  // a password is missing
inline constexpr uint16_t kErrorInvalidPassword = 10015;
inline constexpr uint16_t kErrorNotATableFile = 12036;  // not a file of this engine

}  // namespace brask::components
