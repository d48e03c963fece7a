// Table streams: a self-describing binary image of a table's field list
// and record values, held in memory, and loading such an image back into
// a table.
//
// Layout (all integers little-endian):
//   0   16 bytes  MD5 digest of the engine signature of the producer
//   16  i64       engine version of the producer (42600 when written here)
//   24  u16       field count F (at most 1024)
//   26  F field entries: u8 type, physical size (u16; u8 below version
//       40200), u8 physical scale, u8 name length L, L name bytes
//   ... records up to the end of the data. Modes 1 and 2 start each record
//       with a header: u32 physical record number, u32 RecordID, 16 bytes
//       RecordHash (version 41800 and later only), u8 status. Then per
//       field a present flag (1 value, 0 null) and, when present, a BLOB as
//       u32 length N and N bytes, any other value as physical-size bytes in
//       record format.
//
// Modes: 0 plain records (loading appends new records), 1 records with
// identity (loading keeps RecordIDs and hashes and the saved record
// number), 2 change set (saving writes every physical record whose status
// is not 0; loading applies insertions, modifications and deletions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "engine/storage/table_rows.h"

namespace brdb {

inline constexpr int64_t kTableStreamVersion = 42600;
// Streams of older producers: below this a field size is one byte ...
inline constexpr int64_t kStreamWideSizeVersion = 40200;
// ... and below this a record header carries no RecordHash.
inline constexpr int64_t kStreamRecordHashVersion = 41800;
// The largest value a non-BLOB field can hold in a record (a string of
// 512 characters and its terminator); larger stream fields are refused.
inline constexpr uint16_t kMaxStreamValueSize = 513;

inline constexpr int kStreamModePlain = 0;
inline constexpr int kStreamModeIdentity = 1;
inline constexpr int kStreamModeChangeSet = 2;

// Saves the source's records as a stream. Mode 2 visits every physical
// record (1 .. GetLastRecordNumber) and writes those whose status is not
// 0, with their record header; modes 0 and 1 write the visible records
// from SetToBegin on, mode 1 with their record header. Any other mode
// value is mode 0. signatureDigest is the MD5 digest of the engine
// signature in force. A field whose null flag or value lies outside the
// record buffer raises BRDB_FILECORRUPT; a BLOB longer than 4 GiB raises BRDB_SAVESTREAMERROR.
std::vector<uint8_t> SaveTableToStream(ITableRowSource& source, int mode, const TDigest16& signatureDigest,
                                       const TTransferProgress& progress = {});

// What an apply-error hook decides for a change-set record that failed.
enum class TApplyErrorAction { Fail = 0, Abort = 1, Retry = 2 };
inline constexpr int kApplyInsert = 0;
inline constexpr int kApplyModify = 1;
inline constexpr int kApplyDelete = 2;
struct TApplyErrorInfo {
  uint32_t RecordNumber = 0;  // as saved
  int Operation = kApplyInsert;
  bool Retry = false;  // this failure is of a retried attempt
  const std::exception* Error = nullptr;
};
using TApplyErrorHook = std::function<TApplyErrorAction(const TApplyErrorInfo&)>;

struct TStreamLoadOptions {
  int Mode = kStreamModePlain;
  // Digests accepted in the stream: of the engine signature in force and
  // of the engine's built-in default signature.
  TDigest16 CurrentDigest{};
  TDigest16 DefaultDigest{};
  TTransferProgress Progress;
  // Mode 2 only: consulted when applying a record fails; unset, the
  // failure propagates.
  TApplyErrorHook ApplyError;
};

// Loads a stream of size bytes into sink; returns the number of records
// read from it. Size 0 only reports progress 100. Every length is checked
// against the bytes left before it is used; a damaged stream raises BRDB_LOADSTREAMERROR
// "An error occurred during the loading of a stream into the table '%s' -
// %s" with "Invalid signature in stream data", "Invalid engine version
// number in stream data", "Invalid field count in stream data", "Invalid
// field definitions in stream data", "Invalid NULL byte in stream data",
// "Invalid data value in stream data", "Invalid BLOB field size in stream
// data" or "Invalid BLOB data value in stream data" (the field's name in
// the error's field); a field name the sink lacks raises BRDB_OUTOFRANGE. Records
// applied before a failure stay. Record-level errors of the sink
// propagate, except where the apply-error hook decides otherwise.
// REQUIRES: data points to size bytes (may be null when size is 0).
uint64_t LoadTableFromStream(ITableRowSink& sink, const uint8_t* data, size_t size,
                             const TStreamLoadOptions& options);

}  // namespace brdb
