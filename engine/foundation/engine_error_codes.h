// The engine's error codes, their constant names, messages and the order
// in which each message's placeholders take the error context.
#pragma once

#include <cstdint>
#include <span>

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

// The entry of a code; nullptr for a code not in the table.
const TErrorCodeInfo* FindErrorCodeInfo(uint16_t code);

// The whole code table, sorted by code, one entry per code (code 0
// included).
std::span<const TErrorCodeInfo> ErrorCodeTable();

inline constexpr uint16_t BRDB_NONE = 0;

// Navigation and records.
inline constexpr uint16_t BRDB_BOF = 8705;
inline constexpr uint16_t BRDB_EOF = 8706;
inline constexpr uint16_t BRDB_KEYORRECDELETED = 8708;
inline constexpr uint16_t BRDB_NOCURRREC = 8709;
inline constexpr uint16_t BRDB_RECNOTFOUND = 8710;
inline constexpr uint16_t BRDB_ENDOFBLOB = 8711;

// Corruption.
inline constexpr uint16_t BRDB_HEADERCORRUPT = 8961;
inline constexpr uint16_t BRDB_FILECORRUPT = 8962;
inline constexpr uint16_t BRDB_MEMOCORRUPT = 8963;
inline constexpr uint16_t BRDB_INDEXCORRUPT = 8965;

// Reading and writing.
inline constexpr uint16_t BRDB_READERR = 9217;
inline constexpr uint16_t BRDB_WRITEERR = 9218;

// Limits.
inline constexpr uint16_t BRDB_RECTOOBIG = 9477;
inline constexpr uint16_t BRDB_TABLEFULL = 9479;
inline constexpr uint16_t BRDB_DATABASEFULL = 9480;
inline constexpr uint16_t BRDB_INTERNALLIMIT = 9482;
inline constexpr uint16_t BRDB_INDEXLIMIT = 9487;
inline constexpr uint16_t BRDB_FLDLIMIT = 9492;
inline constexpr uint16_t BRDB_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t BRDB_BLOBLIMIT = 9498;

// Values and keys.
inline constexpr uint16_t BRDB_KEYVIOL = 9729;
inline constexpr uint16_t BRDB_MINVALERR = 9730;
inline constexpr uint16_t BRDB_MAXVALERR = 9731;
inline constexpr uint16_t BRDB_REQDERR = 9732;

// Definitions, BLOBs, filters.
inline constexpr uint16_t BRDB_OUTOFRANGE = 9985;
inline constexpr uint16_t BRDB_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t BRDB_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t BRDB_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t BRDB_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t BRDB_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t BRDB_INVALIDPASSWORD = 10015;
inline constexpr uint16_t BRDB_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t BRDB_INVALIDIDXDESC = 10023;
inline constexpr uint16_t BRDB_INVALIDKEY = 10026;
inline constexpr uint16_t BRDB_INDEXEXISTS = 10027;
inline constexpr uint16_t BRDB_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t BRDB_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t BRDB_TABLEOPEN = 10031;
inline constexpr uint16_t BRDB_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t BRDB_NOSUCHFILTER = 10050;
inline constexpr uint16_t BRDB_INVALIDFILTER = 10051;

// Locks.
inline constexpr uint16_t BRDB_LOCKREADLOCK = 10221;
inline constexpr uint16_t BRDB_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t BRDB_LOCKWRITELOCK = 10223;
inline constexpr uint16_t BRDB_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t BRDB_READLOCK = 10225;
inline constexpr uint16_t BRDB_READUNLOCK = 10226;
inline constexpr uint16_t BRDB_WRITELOCK = 10227;
inline constexpr uint16_t BRDB_WRITEUNLOCK = 10228;
inline constexpr uint16_t BRDB_TRANSLOCK = 10229;
inline constexpr uint16_t BRDB_TRANSUNLOCK = 10230;
inline constexpr uint16_t BRDB_LOCKED = 10241;
inline constexpr uint16_t BRDB_UNLOCKFAILED = 10242;
inline constexpr uint16_t BRDB_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t BRDB_RECLOCKFAILED = 10258;

// Rights.
inline constexpr uint16_t BRDB_NOTSUFFTABLERIGHTS = 10498;

// BLOB fields.
inline constexpr uint16_t BRDB_NOTABLOB = 10753;

// Operating-system errors (see LastOSErrorToErrorCode).
inline constexpr uint16_t BRDB_OSENOENT = 11010;
inline constexpr uint16_t BRDB_OSEMFILE = 11012;
inline constexpr uint16_t BRDB_OSEACCES = 11013;
inline constexpr uint16_t BRDB_OSEBADF = 11014;
inline constexpr uint16_t BRDB_OSENOMEM = 11016;
inline constexpr uint16_t BRDB_OSENODEV = 11023;
inline constexpr uint16_t BRDB_OSENOTSAM = 11025;
inline constexpr uint16_t BRDB_OSUNKNOWN = 11047;

// Remote connection and server administration.
inline constexpr uint16_t BRDB_REMOTECOMMLOST = 11276;
inline constexpr uint16_t BRDB_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t BRDB_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t BRDB_REMOTECONNECT = 11280;
inline constexpr uint16_t BRDB_REMOTENOLOGIN = 11281;
inline constexpr uint16_t BRDB_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t BRDB_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t BRDB_REMOTECALLBACK = 11284;
inline constexpr uint16_t BRDB_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t BRDB_REMOTEVERSION = 11286;
inline constexpr uint16_t BRDB_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t BRDB_REMOTENOTAUTH = 11288;
inline constexpr uint16_t BRDB_REMOTENOTADMIN = 11289;
inline constexpr uint16_t BRDB_REMOTEINVUSER = 11290;
inline constexpr uint16_t BRDB_REMOTENOUSER = 11291;
inline constexpr uint16_t BRDB_REMOTEDUPUSER = 11292;
inline constexpr uint16_t BRDB_REMOTEINVDB = 11293;
inline constexpr uint16_t BRDB_REMOTENODB = 11294;
inline constexpr uint16_t BRDB_REMOTEDUPDB = 11295;
inline constexpr uint16_t BRDB_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t BRDB_REMOTENODBUSER = 11297;
inline constexpr uint16_t BRDB_REMOTEDUPDBUSER = 11298;
// 11299 to 11307 (server procedures, procedure users and events) have
// messages but no constant names.
inline constexpr uint16_t BRDB_REMOTEINVREQUEST = 11308;

// Import, export, streams, triggers.
inline constexpr uint16_t BRDB_IMPORTERROR = 11309;
inline constexpr uint16_t BRDB_EXPORTERROR = 11310;
inline constexpr uint16_t BRDB_LOADSTREAMERROR = 11312;
inline constexpr uint16_t BRDB_SAVESTREAMERROR = 11313;
inline constexpr uint16_t BRDB_TRIGGERERROR = 11314;

// SQL.
inline constexpr uint16_t BRDB_SQLPARSE = 11949;
inline constexpr uint16_t BRDB_SQLEXEC = 11950;

// Versions and validity.
inline constexpr uint16_t BRDB_OLDVERSION = 12035;
inline constexpr uint16_t BRDB_BADSIGNATURE = 12036;

// Index fields.
inline constexpr uint16_t BRDB_SEARCHCOLREQD = 12292;

// Existing tables.
inline constexpr uint16_t BRDB_TABLEEXISTS = 13060;

// Compression.
inline constexpr uint16_t BRDB_COMPRESS = 15001;
inline constexpr uint16_t BRDB_UNCOMPRESS = 15002;

// Locales.
inline constexpr uint16_t BRDB_CANNOTLOADLDDRV = 15878;

}  // namespace brdb
