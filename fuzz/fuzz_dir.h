// A scratch directory for fuzz targets that work on real table files.
//
// The files live in memory: a target that includes this header runs on a
// MemoryEnv, installed as the process's file layer before main (so before
// any engine object exists), and its writes, flushes and reopenings of
// every input cost no disk time; the slow targets run many inputs a second
// and nothing is left behind when the process ends. The helpers below read
// and write the same files for the target itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/memory_env.h"

namespace fuzzdir {

inline brask::os::MemoryEnv& Files() {
  // Never destroyed: files may still be closed from static destructors.
  static brask::os::MemoryEnv* env = new brask::os::MemoryEnv;
  return *env;
}

inline const bool kFilesInstalled = (brask::os::Env::SetDefault(&Files()), true);

inline std::string MakeFuzzDirectory(const std::string& name) {
  if (brask::os::Env::Default() != &Files()) std::abort();
  const std::string dir = "/" + name;
  if (!Files().DirectoryExists(dir) && !Files().CreateDirectory(dir)) std::abort();
  return dir;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  Files().ReadWholeFile(path, &bytes);
  return bytes;
}

inline void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  if (!Files().WriteWholeFile(path, std::vector<uint8_t>(data, data + size))) std::abort();
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteAll(path, bytes.data(), bytes.size());
}

// Deletes the file if there is one.
inline void Remove(const std::string& path) { Files().DeleteFile(path); }

// The bare names of the directory's files.
inline std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  Files().ListFiles(dir, "*", &names);
  return names;
}

}  // namespace fuzzdir
