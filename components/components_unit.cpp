/*
 * Starts and stops the component layer around a single engine reference, whose pointer also
 * records whether the layer is running. The default session is created after the engine and gets
 * no separate cleanup here, because releasing the engine frees it.
 */
#include "components/components_unit.h"

#include "components/brdb_engine_component.h"
#include "components/brdb_session.h"
#include "engine/public/errors.h"
#include "platform/dataset/application_hooks.h"

namespace brask::components {

namespace {
TBRDBEngine* gUnitEngine = nullptr;
}

void InitializeComponents() {
  if (gUnitEngine != nullptr) return;
  gUnitEngine = TBRDBEngine::Acquire();
  auto* session = new TBRDBSession(nullptr);
  session->SetSessionName("Default");
  TBRDBSession::SetDefaultSession(session);
}

void FinalizeComponents() {
  if (gUnitEngine == nullptr) return;
  TBRDBEngine* engine = gUnitEngine;
  // Cleared before the release, so a repeated call returns at once even if the release throws.
  gUnitEngine = nullptr;
  try {
    TBRDBEngine::Release(engine);
  } catch (...) {
    data::HandleException(nullptr);
  }
}

TBRDBEngine* GetEngine() { return TBRDBEngine::Instance(); }
TBRDBSession* GetDefaultSession() { return TBRDBSession::DefaultSession(); }

uint16_t EngineErrorCode(const std::exception& error) {
  // Stops the build if the header's literal codes and the engine's ever differ.
  static_assert(kErrorNoTableRights == brdb::BRDB_NOTSUFFTABLERIGHTS && kErrorInvalidPassword == brdb::BRDB_INVALIDPASSWORD &&
                kErrorNotATableFile == brdb::BRDB_BADSIGNATURE);
  const auto* engine = dynamic_cast<const brdb::EBRDBEngineError*>(&error);
  return engine != nullptr ? engine->ErrorCode() : 0;
}

}  // namespace brask::components
