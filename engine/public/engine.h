// The engine's public face: the engine object, sessions and databases.
//
// The layers above the engine (components, the Qt layer, the program,
// tools and benchmarks) include only headers of engine/public/; the build
// refuses any other engine include from components/, ui/ and app/, and a
// file-layout header from anywhere above the engine.
#pragma once

#include "engine/foundation/engine_signature.h"  // kEngineSignature
#include "engine/storage/attached_object.h"      // TAttachedObject
#include "engine/storage/data_directory.h"       // TDataDirectory: a database
#include "engine/storage/data_engine.h"          // TDataEngine, SetDataEngine, hooks, custom functions
#include "engine/storage/data_session.h"         // TDataSession, remote settings
