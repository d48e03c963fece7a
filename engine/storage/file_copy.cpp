/*
 * Copies whole files to and from images, which are either the plain bytes or a 17-byte head (tag
 * and level) followed by length-prefixed compressed chunks. WriteImage produces both forms for
 * files and streams. Reading depends on how the end is known: CopyFromFile runs to the end of the
 * copy, while CopyFromStream and SkipStreamImage use ReadSizedImage, which is given the source
 * size because other data may follow in the stream. Failures come back as negated engine codes,
 * except that an oversized chunk length raises.
 */
#include "engine/storage/file_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/base_file.h"
#include "engine/storage/file_registry.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

// Negated so that a failure can share one return value with 0 for success and with positive opener
// ids; TEngineFile::Check turns the sign back.
constexpr int32_t kReadError = -static_cast<int32_t>(BRDB_READERR);
constexpr int32_t kWriteError = -static_cast<int32_t>(BRDB_WRITEERR);

// Holds a shared file's access lock for a scope.
class TAccessGuard {
 public:
  explicit TAccessGuard(TBaseFile* file) : file_(file) { file_->BeginAccess(); }
  ~TAccessGuard() { file_->EndAccess(); }
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  TBaseFile* file_;
};

// Closes the copy file's opener on its shared object at the end of the
// scope; the object stays registered without openers.
class TOpenerGuard {
 public:
  TOpenerGuard(TBaseFile* file, int32_t opener) : file_(file), opener_(opener) {}
  ~TOpenerGuard() { file_->CloseFile(opener_); }
  TOpenerGuard(const TOpenerGuard&) = delete;
  TOpenerGuard& operator=(const TOpenerGuard&) = delete;

 private:
  TBaseFile* file_;
  int32_t opener_;
};

// Reports 0 from Start, growing percentages from Update and 100 from Finish alone. With a step of
// 10, 9 percent stays silent, 25 is reported, and the next report comes at 35 or later.
class TProgress {
 public:
  // A step below 1 becomes 1, since a step of 0 would report an unchanged percentage again at each
  // update. The handler is held by reference and must outlive this object.
  TProgress(const TCopyProgress& handler, std::string name, int step, int64_t total)
      : handler_(handler), name_(std::move(name)), step_(std::max(step, 1)), total_(total) {}
  void Start() {
    if (handler_) handler_(name_, 0);
  }
  void Update(int64_t done) {
    // An empty file has a total of 0, which must not reach the division below.
    if (!handler_ || total_ <= 0) return;
    int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
    if (percent >= last_ + step_ && percent < 100) {
      last_ = percent;
      handler_(name_, percent);
    }
  }
  void Finish() {
    if (handler_) handler_(name_, 100);
  }
  void SetTotal(int64_t total) { total_ = total; }

 private:
  const TCopyProgress& handler_;
  std::string name_;
  int step_;
  int64_t total_;
  int last_ = 0;
};

// Reads until count bytes or the end; -1 on failure.
int64_t ReadFully(TBaseFile* file, int32_t opener, void* buffer, int64_t count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // One Read may deliver less than asked, so the loop goes on until a read gives 0. Callers can
    // therefore take a short result as the end of the file.
    int64_t n = file->Read(opener, out + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Unlike ReadFully this does not retry: a short write counts as a failure.
bool WriteAll(TBaseFile* file, int32_t opener, const void* buffer, int64_t count) {
  return file->Write(opener, buffer, count) == count;
}

using fmt::GetU32;
using fmt::PutU32;

// Writes the source from offset 0 as an image at the target's position.
int32_t WriteImage(TFileRegistries& registries, TBaseFile* source, int32_t sourceOpener,
                   TBaseFile* target, int32_t targetOpener, int level, TProgress& progress) {
  progress.Start();
  // A plain image gets no head at all, which is why ReadTag has to recognise the compressed form
  // by its first 16 bytes.
  if (level > 0) {
    uint8_t header[17];
    std::memcpy(header, kCompressionTag, 16);
    header[16] = static_cast<uint8_t>(level);
    if (!WriteAll(target, targetOpener, header, sizeof header)) return kWriteError;
  }
  // The total serves only the progress report; the copy loop ends on a short read, not on this
  // number.
  int64_t total = source->Seek(sourceOpener, 2, 0);
  if (total < 0) return kReadError;
  progress.SetTotal(total);
  // Only the source is rewound. The target is written from wherever it stands, which lets an image
  // be placed behind others in a stream.
  source->Seek(sourceOpener, 0, 0);
  std::vector<uint8_t> buffer(kCopyPieceSize), packed;
  int64_t done = 0;
  for (;;) {
    int64_t n = ReadFully(source, sourceOpener, buffer.data(), kCopyPieceSize);
    if (n < 0) return kReadError;
    if (n > 0) {
      if (level > 0) {
        registries.Compress(buffer.data(), static_cast<int32_t>(n), level, packed);
        uint8_t length[4];
        // The stored length covers the packed bytes without its own four: a piece that packs to
        // 300 bytes takes 304 in the image.
        PutU32(length, static_cast<uint32_t>(packed.size()));
        if (!WriteAll(target, targetOpener, length, 4) ||
            !WriteAll(target, targetOpener, packed.data(), static_cast<int64_t>(packed.size())))
          return kWriteError;
      } else if (!WriteAll(target, targetOpener, buffer.data(), n)) {
        return kWriteError;
      }
      done += n;
      progress.Update(done);
    }
    // A piece that is not full is the last one. A source that is an exact multiple of the piece
    // size ends with a read of 0 bytes, which writes nothing, so an empty source yields no chunk
    // either.
    if (n < kCopyPieceSize) break;
  }
  progress.Finish();
  return 0;
}

// Reads the tag test at the stream's position: true when compressed (the
// level byte is consumed too); otherwise the position is put back.
// Returns false and sets *error on a failed read or a tag without level.
bool ReadTag(TBaseFile* stream, int32_t opener, bool* compressed, int32_t* error) {
  // Remembered because a plain image has no head: the bytes read for the test are then contents
  // and must be read again.
  int64_t start = stream->Seek(opener, 1, 0);
  uint8_t tag[16];
  // Fewer than 16 bytes is no error here. A plain image of 5 bytes at the end of a stream gives 5,
  // fails the test below and is treated as plain.
  int64_t n = ReadFully(stream, opener, tag, 16);
  if (n < 0) {
    *error = kReadError;
    return false;
  }
  *compressed = n == 16 && std::memcmp(tag, kCompressionTag, 16) == 0;
  if (*compressed) {
    uint8_t level = 0;
    // The level is read just to step over it, since unpacking does not use it. A tag with nothing
    // behind it counts as a failed read.
    if (ReadFully(stream, opener, &level, 1) != 1) {
      *error = kReadError;
      return false;
    }
  } else {
    stream->Seek(opener, 0, start);
  }
  return true;
}

// Reads one chunk: 0 with *length 0 at a clean end, an error code for a
// failed or truncated read. A stored length beyond the format's bound is
// rejected before anything is read into the buffer.
int32_t ReadChunk(TBaseFile* stream, int32_t opener, std::vector<uint8_t>& chunk, uint32_t* length) {
  uint8_t prefix[4];
  int64_t n = ReadFully(stream, opener, prefix, 4);
  if (n < 0) return kReadError;
  *length = 0;
  if (n == 0) return 0;
  // One to three bytes are a length cut short, unlike the clean end at 0 bytes.
  if (n < 4) return kReadError;
  *length = GetU32(prefix);
  // A stored length of 0 looks to the caller like the end of the data.
  if (*length == 0) return 0;
  // This raises instead of returning a code. The unwinding runs the callers' guards, so the access
  // locks are released and a copy file's opener is closed.
  if (*length > static_cast<uint32_t>(kMaxStoredChunk)) RaiseEngineError(BRDB_UNCOMPRESS);
  chunk.resize(*length);
  if (ReadFully(stream, opener, chunk.data(), *length) != static_cast<int64_t>(*length))
    return kReadError;
  return 0;
}

// Reads the image of size source bytes at the stream's position; writes it
// to target from 0 and cuts target there when target is not null.
int32_t ReadSizedImage(TFileRegistries& registries, TBaseFile* stream, int32_t streamOpener,
                       TBaseFile* target, int32_t targetOpener, int64_t size,
                       TProgress* progress) {
  if (size < 0) return kReadError;
  bool compressed = false;
  int32_t error = 0;
  if (!ReadTag(stream, streamOpener, &compressed, &error)) return error;
  if (progress) progress->Start();
  if (target) target->Seek(targetOpener, 0, 0);
  std::vector<uint8_t> chunk, out;
  int64_t done = 0;
  // For a size of 0 the loop does not run, which matches the writer storing no chunk for an empty
  // file; a compressed image's head has been consumed by ReadTag.
  while (done < size) {
    const uint8_t* data = nullptr;
    int64_t count = 0;
    if (compressed) {
      uint32_t length = 0;
      int32_t r = ReadChunk(stream, streamOpener, chunk, &length);
      if (r < 0) return r;
      if (length == 0) return kReadError;  // the image ends before its size
      // The bound shrinks towards the end: with 100 source bytes still due, the last chunk is
      // given room for 100 and not for a full piece.
      int32_t maxOut = static_cast<int32_t>(std::min<int64_t>(kCopyPieceSize, size - done));
      // Chunks are unpacked even when skipping with no target, because done counts source bytes
      // and the stored prefix tells only the packed length.
      registries.Decompress(chunk.data(), static_cast<int32_t>(length), maxOut, out);
      data = out.data();
      count = static_cast<int64_t>(out.size());
    } else {
      // Bounded by what is left of this image, since the bytes behind it in the stream belong to
      // something else.
      int64_t want = std::min<int64_t>(size - done, kCopyPieceSize);
      chunk.resize(static_cast<size_t>(want));
      count = ReadFully(stream, streamOpener, chunk.data(), want);
      if (count < 0) return kReadError;
      if (count == 0) return kReadError;  // the image ends before its size
      data = chunk.data();
    }
    if (target && count > 0 && !WriteAll(target, targetOpener, data, count)) return kWriteError;
    done += count;
    if (progress) progress->Update(done);
  }
  // A write of 0 bytes cuts the file at its position, here right behind the last byte written; for
  // a size of 0 it empties the target.
  if (target && target->Write(targetOpener, nullptr, 0) != 0) return kWriteError;
  if (progress) progress->Finish();
  return 0;
}

}  // namespace

int32_t CopyToFile(TFileRegistries& registries, TBaseFile* source, int32_t sourceOpener,
                   const std::string& destinationName, bool inMemory, int compressionLevel,
                   int progressStep, const TCopyProgress& progress) {
  // The copy file is created before any access lock is taken: the
  // registries take access locks under their own lock, never the reverse.
  TBaseFile* destination = nullptr;
  int32_t opener = registries.CreateFile(destinationName, inMemory, false, false, &destination);
  if (opener < 0) return opener;
  // Declared before the access guards so that it is destroyed after them: both locks are released
  // before the opener is closed.
  TOpenerGuard closeDestination(destination, opener);
  TAccessGuard sourceAccess(source);
  TAccessGuard destinationAccess(destination);
  // The total starts at 0 because WriteImage sets it once it has measured the source.
  TProgress report(progress, source->Name(), progressStep, 0);
  return WriteImage(registries, source, sourceOpener, destination, opener, compressionLevel, report);
}

int32_t CopyFromFile(TFileRegistries& registries, TBaseFile* destination,
                     int32_t destinationOpener, const std::string& copyName, bool inMemory,
                     int progressStep, const TCopyProgress& progress) {
  TBaseFile* copy = nullptr;
  bool readOnly = false, forced = false;
  // Asks for exclusive use of the copy, neither temporary nor hidden. The open precedes the access
  // guards below, as in CopyToFile.
  int32_t opener =
      registries.OpenFile(copyName, inMemory, true, false, false, &readOnly, &forced, &copy);
  if (opener < 0) return opener;
  TOpenerGuard closeCopy(copy, opener);
  TAccessGuard destinationAccess(destination);
  TAccessGuard copyAccess(copy);
  TProgress report(progress, destination->Name(), progressStep, 0);
  report.Start();
  int64_t total = copy->Seek(opener, 2, 0);
  if (total < 0) return kReadError;
  copy->Seek(opener, 0, 0);
  bool compressed = false;
  int32_t error = 0;
  if (!ReadTag(copy, opener, &compressed, &error)) return error;
  // Progress here counts stored bytes, since the source size is not known. A compressed copy of
  // 1017 bytes has 1000 to go, and a chunk of 496 with its 4-byte length brings it to 50 percent.
  if (compressed) total -= 17;
  report.SetTotal(total);
  // Up to here the destination has not been written to, so a copy that fails to open or to give
  // its tag leaves the contents alone. A failure after this point does not undo what was written.
  destination->Seek(destinationOpener, 0, 0);
  std::vector<uint8_t> buffer, out;
  int64_t done = 0;
  if (compressed) {
    for (;;) {
      uint32_t length = 0;
      int32_t r = ReadChunk(copy, opener, buffer, &length);
      if (r < 0) return r;
      // The end of the copy is the normal way out here, whereas ReadSizedImage treats it as an
      // error while bytes are still due.
      if (length == 0) break;
      registries.Decompress(buffer.data(), static_cast<int32_t>(length), kCopyPieceSize, out);
      if (!WriteAll(destination, destinationOpener, out.data(), static_cast<int64_t>(out.size())))
        return kWriteError;
      done += length + 4;
      report.Update(done);
    }
  } else {
    buffer.resize(kCopyPieceSize);
    for (;;) {
      int64_t n = ReadFully(copy, opener, buffer.data(), kCopyPieceSize);
      if (n < 0) return kReadError;
      if (n > 0 && !WriteAll(destination, destinationOpener, buffer.data(), n)) return kWriteError;
      done += n;
      report.Update(done);
      if (n < kCopyPieceSize) break;
    }
  }
  // The file takes the copy's length: a tail left from before would not
  // belong to the restored contents.
  if (destination->Write(destinationOpener, nullptr, 0) != 0) return kWriteError;
  report.Finish();
  return 0;
}

int32_t CopyToStream(TFileRegistries& registries, TBaseFile* source, int32_t sourceOpener,
                     TBaseFile* stream, int32_t streamOpener, int compressionLevel,
                     int progressStep, const TCopyProgress& progress) {
  // The file is locked before the stream, in the same order as in CopyFromStream; keep the two
  // alike, as opposite orders could deadlock.
  TAccessGuard sourceAccess(source);
  TAccessGuard streamAccess(stream);
  TProgress report(progress, source->Name(), progressStep, 0);
  return WriteImage(registries, source, sourceOpener, stream, streamOpener, compressionLevel, report);
}

int32_t CopyFromStream(TFileRegistries& registries, TBaseFile* destination,
                       int32_t destinationOpener, TBaseFile* stream, int32_t streamOpener,
                       int64_t size, int progressStep, const TCopyProgress& progress) {
  TAccessGuard destinationAccess(destination);
  TAccessGuard streamAccess(stream);
  // Here the total is the source size given by the caller, so progress counts unpacked bytes,
  // unlike in CopyFromFile.
  TProgress report(progress, destination->Name(), progressStep, size);
  return ReadSizedImage(registries, stream, streamOpener, destination, destinationOpener, size,
                        &report);
}

int32_t SkipStreamImage(TFileRegistries& registries, TBaseFile* stream, int32_t streamOpener,
                        int64_t size) {
  TAccessGuard streamAccess(stream);
  // With no target and no progress the image is read and checked as in a restore, which leaves the
  // stream right behind it.
  return ReadSizedImage(registries, stream, streamOpener, nullptr, 0, size, nullptr);
}

}  // namespace brdb
