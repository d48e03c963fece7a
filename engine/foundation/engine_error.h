// The engine's single exception type and the routine that raises it.
//
// Every engine failure is an EBRDBEngineError carrying a numeric code
// (8705 and up), the names of the objects involved and, for parse errors,
// a line and column. Its message reads "BRDB Engine Error # <code> <text>"
// where <text> is the code's message with its placeholders filled from the
// context in the order the code table gives.
//
// The class lives in the foundation layer (not with the engine object)
// because the expression language below the storage layer raises engine
// errors too; TDataEngine::RaiseError records the context and calls
// RaiseEngineError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brdb {

// The toolkit-level database error from which engine errors derive; the
// component layer raises it directly for misuse of its components.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// The names of one failure. A text that does not apply stays empty. Texts
// are short texts: at most 255 bytes (cut on a UTF-8 boundary when set
// through RaiseEngineError).
struct TErrorContext {
  uint16_t Code = 0;
  int32_t OSError = 0;      // errno of the last failed file operation, 0 when none
  int32_t SocketError = 0;  // last socket error of a remote session, 0 when none
  std::string Server;
  std::string User;
  std::string Database;
  std::string Table;
  std::string Field;
  std::string Index;
  std::string Message;
  std::string Procedure;
  std::string Event;
  int32_t Line = 0;
  int32_t Column = 0;
};

class EBRDBEngineError : public EDatabaseError {
 public:
  explicit EBRDBEngineError(const TErrorContext& context);

  uint16_t ErrorCode() const { return context_.Code; }
  int32_t OSError() const { return context_.OSError; }
  int32_t SocketError() const { return context_.SocketError; }
  const std::string& Server() const { return context_.Server; }
  const std::string& User() const { return context_.User; }
  const std::string& Database() const { return context_.Database; }
  const std::string& Table() const { return context_.Table; }
  const std::string& Field() const { return context_.Field; }
  const std::string& Index() const { return context_.Index; }
  const std::string& Message() const { return context_.Message; }
  const std::string& Procedure() const { return context_.Procedure; }
  const std::string& Event() const { return context_.Event; }
  int32_t Line() const { return context_.Line; }
  int32_t Column() const { return context_.Column; }
  const TErrorContext& Context() const { return context_; }

 private:
  TErrorContext context_;
};

// The constant name of a code ("BRDB_EOF"); empty for unknown codes.
std::string GetErrorName(uint16_t code);

// The code's message with its placeholders still in it; "An unknown error
// occurred" for codes without a message of their own.
std::string GetErrorMessage(uint16_t code);

// The code's message with its placeholders filled from the context, cut
// to at most kErrorMessageMax bytes on a character boundary.
inline constexpr size_t kErrorMessageMax = 254;
std::string FormatErrorMessage(const TErrorContext& context);

// The one raising routine of the engine: cuts the texts to short texts and
// throws EBRDBEngineError.
[[noreturn]] void RaiseEngineError(TErrorContext context);

// Convenience for the common case of a code and a table name.
[[noreturn]] void RaiseEngineError(uint16_t code, const std::string& table = {},
                                   const std::string& message = {});

}  // namespace brdb
