// Hostile database backup files: reading the header and walking the table
// images as a restore does must end in an engine error or a result, never
// a crash, an overrun or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/storage/database_backup.h"
#include "engine/storage/engine_file.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  static const TMD5Digest digest = MD5OfString(kEngineSignature);
  // From memory: the header alone.
  try {
    TMemoryBackupSource source(data, size);
    ReadBackupHeader(source, "fuzz.bak", digest, digest);
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  // From a stream file: the header, then every image's fields, skipping
  // the images by their sizes.
  TFileRegistries registries;
  TEngineFile stream(registries);
  stream.InMemory = true;
  stream.Name = "Memory\\fuzz.bak";
  try {
    stream.CreateFile();
    if (size > 0) stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.Seek(0, 0);
    TFileBackupSource source(stream);
    TBackupHeader header = ReadBackupHeader(source, stream.Name, digest, digest);
    TBackupReader reader(source, stream.Name);
    for (size_t i = 0; i < header.Tables.size(); ++i) {
      reader.ReadName();
      uint32_t blobFields = reader.ReadBlobFieldCount();
      stream.SkipStreamImage(stream, reader.ReadImageSize());
      reader.ReadName();
      stream.SkipStreamImage(stream, reader.ReadImageSize());
      if (blobFields > 0) {
        reader.ReadName();
        stream.SkipStreamImage(stream, reader.ReadImageSize());
      }
    }
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
