// The engine's error codes, their constant names, messages and the order
// in which each message's placeholders take the error context.
#pragma once

#include <cstdint>

namespace brdb {

// Letters naming the context value that fills each placeholder, in order:
// S server, U user, D database, T table, F field, I index, M message,
// P procedure, E event, L line, C column, O OS error, K socket error.
struct TErrorCodeInfo {
  uint16_t Code;
  const char* Name;
  const char* Message;  // nullptr: "An unknown error occurred"
  const char* Args;
};

// The code table, sorted by code.
const TErrorCodeInfo* FindErrorCodeInfo(uint16_t code);

inline constexpr uint16_t BRDB_NONE = 0;
inline constexpr uint16_t BRDB_BOF = 8705;
inline constexpr uint16_t BRDB_EOF = 8706;
inline constexpr uint16_t BRDB_KEYORRECDELETED = 8708;
inline constexpr uint16_t BRDB_NOCURRREC = 8709;
inline constexpr uint16_t BRDB_RECNOTFOUND = 8710;
inline constexpr uint16_t BRDB_ENDOFBLOB = 8711;

inline constexpr uint16_t BRDB_INVALIDFILTER = 10051;

// Operating-system errors (see LastOSErrorToErrorCode).
inline constexpr uint16_t BRDB_OSENOENT = 11010;
inline constexpr uint16_t BRDB_OSEMFILE = 11012;
inline constexpr uint16_t BRDB_OSEACCES = 11013;
inline constexpr uint16_t BRDB_OSEBADF = 11014;
inline constexpr uint16_t BRDB_OSENOMEM = 11016;
inline constexpr uint16_t BRDB_OSENODEV = 11023;
inline constexpr uint16_t BRDB_OSENOTSAM = 11025;
inline constexpr uint16_t BRDB_OSUNKNOWN = 11047;

inline constexpr uint16_t BRDB_IMPORTERROR = 11309;
inline constexpr uint16_t BRDB_SQLPARSE = 11949;

// Compression hooks.
inline constexpr uint16_t BRDB_COMPRESS = 15001;
inline constexpr uint16_t BRDB_UNCOMPRESS = 15002;

}  // namespace brdb
