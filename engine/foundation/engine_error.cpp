/*
 * Turns an error code and the names involved into message text and throws it as the engine's
 * exception. Raising first cuts the context texts to short texts, then constructs the exception,
 * whose base class receives a prefixed message built from the code table and the context. Codes
 * without a message in the table fall back to one fixed text.
 */
#include "engine/foundation/engine_error.h"

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

const char kUnknownError[] = "An unknown error occurred";

std::string ComposeMessage(const TErrorContext& context) {
  // The byte limit in FormatErrorMessage covers only the text after this prefix, so the whole
  // message can run past it.
  return "BRDB Engine Error # " + std::to_string(context.Code) + " " + FormatErrorMessage(context);
}

// The context value a placeholder letter names, as text.
std::string ContextValue(const TErrorContext& c, char arg) {
  switch (arg) {
    case 'S': return c.Server;
    case 'U': return c.User;
    case 'D': return c.Database;
    case 'T': return c.Table;
    case 'F': return c.Field;
    case 'I': return c.Index;
    case 'M': return c.Message;
    case 'P': return c.Procedure;
    case 'E': return c.Event;
    case 'L': return std::to_string(c.Line);
    case 'C': return std::to_string(c.Column);
    // Printed unsigned, so an OSError of -1 would read 4294967295.
    case 'O': return std::to_string(static_cast<uint32_t>(c.OSError));
    case 'K': return std::to_string(static_cast<uint32_t>(c.SocketError));
    case 'N': return std::to_string(c.Code);
    default: return {};
  }
}

}  // namespace

EBRDBEngineError::EBRDBEngineError(const TErrorContext& context)
    : EDatabaseError(ComposeMessage(context)), context_(context) {}

std::string GetErrorName(uint16_t code) {
  const TErrorCodeInfo* info = FindErrorCodeInfo(code);
  return info ? info->Name : "";
}

std::string GetErrorMessage(uint16_t code) {
  const TErrorCodeInfo* info = FindErrorCodeInfo(code);
  return info && info->Message ? info->Message : kUnknownError;
}

std::string FormatErrorMessage(const TErrorContext& context) {
  const TErrorCodeInfo* info = FindErrorCodeInfo(context.Code);
  if (!info || !info->Message) return kUnknownError;
  // Placeholders are filled in table order; the message text itself is
  // never used as a format string, so a context text with '%' is harmless.
  std::string out;
  const char* args = info->Args;
  for (const char* p = info->Message; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u' || p[1] == 'd')) {
      // One letter is used up per placeholder, whichever of s, u and d follows the percent sign:
      // with "OT" the %u takes OSError and the later %s takes Table. Once the letters run out, a
      // placeholder becomes empty text.
      out += *args ? ContextValue(context, *args++) : std::string();
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return Utf8Cut(out, kErrorMessageMax);
}

void RaiseEngineError(TErrorContext context) {
  // The parameter is a copy, so the caller's context keeps its full texts. The cuts must precede
  // the throw because the exception composes its message on construction.
  for (std::string* text : {&context.Server, &context.User, &context.Database, &context.Table,
                            &context.Field, &context.Index, &context.Message, &context.Procedure,
                            &context.Event}) {
    if (text->size() > kShortTextMax) *text = ShortText(*text);
  }
  throw EBRDBEngineError(context);
}

void RaiseEngineError(uint16_t code, const std::string& table, const std::string& message) {
  TErrorContext context;
  context.Code = code;
  context.Table = table;
  context.Message = message;
  RaiseEngineError(std::move(context));
}

}  // namespace brdb
